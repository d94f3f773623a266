#pragma once
// The engine's preferences: named text and boolean values kept in memory for
// the life of the embedding.
//
// Threads: any; one mutex guards the values. Branches share the store with
// the service that made them.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/browser/glue/implements.h"
#include "platform/browser/runtime/ref_counted.h"
#include "platform/browser/xpcom/ns_interfaces.h"

namespace xre {

class PrefStore {
public:
    using Value = std::variant<std::string, bool>;

    bool get(const std::string& name, Value& value) const;
    void set(const std::string& name, Value value);
    // Removes every name that starts with prefix.
    void resetPrefix(const std::string& prefix);
    // Every name that starts with prefix, sorted.
    std::map<std::string, Value> below(const std::string& prefix) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Value> values_;  // guarded by mutex_
};

class PrefService final : public xpc::Implements<nsIPrefService> {
public:
    PrefService() : store_(std::make_shared<PrefStore>()) {}

    nsresult GetBranch(const char* root, nsIPrefBranch** result) override;

private:
    ~PrefService() = default;
    std::shared_ptr<PrefStore> store_;
};

}  // namespace xre
