/*
 * Keeps preferences in one mutex-guarded sorted map and exposes them through branches that put a
 * fixed root in front of every name. PrefService::GetBranch hands out a PrefBranch that shares the
 * service's PrefStore, so a value set through one branch is seen by every other branch. Each
 * branch method builds the full name as root + name and calls the store. The store's get, set,
 * resetPrefix and below each hold the lock for the whole call.
 */
#include "platform/browser/runtime/prefs.h"

#include <new>
#include <vector>

namespace xre {

// Copies the value out under the lock, so the caller's copy stays valid after another thread
// changes or erases the name.
bool PrefStore::get(const std::string& name, Value& value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = values_.find(name);
    if (found == values_.end()) return false;
    value = found->second;
    return true;
}

void PrefStore::set(const std::string& name, Value value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[name] = std::move(value);
}

void PrefStore::resetPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Names that share a prefix sit next to each other in the sorted map, starting at
    // lower_bound(prefix). With prefix "a.b" the loop erases "a.b", "a.b.c" and "a.bz" and stops
    // at "a.c". An empty prefix matches and erases every name.
    for (auto it = values_.lower_bound(prefix);
         it != values_.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = values_.erase(it);
}

std::map<std::string, PrefStore::Value> PrefStore::below(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, Value> out;
    for (auto it = values_.lower_bound(prefix);
         it != values_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        out.insert(*it);
    return out;
}

namespace {

class PrefBranch final : public xpc::Implements<nsIPrefBranch> {
public:
    PrefBranch(std::shared_ptr<PrefStore> store, std::string root)
        : store_(std::move(store)), root_(std::move(root)) {}

    nsresult GetRoot(nsACString& root) override {
        root = root_;
        return NS_OK;
    }
    nsresult GetCharPref(const char* name, nsACString& value) override {
        PrefStore::Value stored;
        if (name == nullptr) return NS_ERROR_NULL_POINTER;
        // A name that holds a boolean answers NS_ERROR_FAILURE, the same as a missing name, and
        // value is left unchanged.
        if (!store_->get(root_ + name, stored) || !std::holds_alternative<std::string>(stored))
            return NS_ERROR_FAILURE;
        value = std::get<std::string>(stored);
        return NS_OK;
    }
    nsresult SetCharPref(const char* name, const char* value) override {
        if (name == nullptr || value == nullptr) return NS_ERROR_NULL_POINTER;
        store_->set(root_ + name, std::string(value));
        return NS_OK;
    }
    nsresult GetBoolPref(const char* name, bool* value) override {
        PrefStore::Value stored;
        if (name == nullptr || value == nullptr) return NS_ERROR_NULL_POINTER;
        if (!store_->get(root_ + name, stored) || !std::holds_alternative<bool>(stored))
            return NS_ERROR_FAILURE;
        *value = std::get<bool>(stored);
        return NS_OK;
    }
    nsresult SetBoolPref(const char* name, bool value) override {
        if (name == nullptr) return NS_ERROR_NULL_POINTER;
        store_->set(root_ + name, value);
        return NS_OK;
    }
    nsresult ResetBranch(const char* startingAt) override {
        store_->resetPrefix(root_ + (startingAt != nullptr ? startingAt : ""));
        return NS_OK;
    }
    nsresult GetChildList(const char* startingAt, std::vector<std::string>& names) override {
        names.clear();
        // Every full name returned starts with root_, so cutting root_.size() characters leaves
        // the name relative to the root: root "a." with "a.b.c" gives "b.c".
        for (const auto& entry : store_->below(root_ + (startingAt != nullptr ? startingAt : "")))
            names.push_back(entry.first.substr(root_.size()));
        return NS_OK;
    }

private:
    ~PrefBranch() = default;

    std::shared_ptr<PrefStore> store_;
    const std::string root_;
};

}  // namespace

nsresult PrefService::GetBranch(const char* root, nsIPrefBranch** result) {
    if (result == nullptr) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    auto* branch = new (std::nothrow) PrefBranch(store_, root != nullptr ? root : "");
    if (branch == nullptr) return NS_ERROR_OUT_OF_MEMORY;
    branch->AddRef();
    *result = branch;
    return NS_OK;
}

}  // namespace xre
