// The engine preferences for the trusted domains, on a recording
// preference service that can refuse branches.
#include "app/browser/trusted_domains.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <variant>

#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/glue/implements.h"
#include "tests/app/browser/log_capture.h"
#include "tests/support/temp_home.h"

namespace {

using Value = std::variant<std::string, bool>;

// Preferences by full name, and every reset in order.
struct PrefStore {
    // Keyed by branch root plus name, e.g. "capability.principal.codebase.p1.id".
    std::map<std::string, Value> values;
    std::vector<std::string> resets;
    std::set<std::string> refusedBranches;
    std::set<std::string> refusedIds;     // branches whose ".id" cannot be written
    std::vector<std::string> operations;  // "reset <branch>" and "set <name>", in order
};

// Names are joined to the root with no separator. The code calls with names that begin with a dot,
// such as ".id".
class FakeBranch final : public xpc::Implements<nsIPrefBranch> {
public:
    FakeBranch(PrefStore& store, std::string root) : store_(store), root_(std::move(root)) {}
    nsresult GetRoot(nsACString& root) override {
        root = root_;
        return NS_OK;
    }
    nsresult GetCharPref(const char*, nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
    // A refused id returns before anything is stored or recorded. All other char prefs are stored
    // and recorded as "set".
    nsresult SetCharPref(const char* name, const char* value) override {
        if (std::string(name) == ".id" && store_.refusedIds.count(root_) != 0)
            return NS_ERROR_FAILURE;
        store_.values[root_ + name] = std::string(value);
        store_.operations.push_back("set " + root_ + name);
        return NS_OK;
    }
    nsresult GetBoolPref(const char*, bool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
    // Bool prefs are stored but not added to operations, so ordering tests only see char prefs and
    // resets.
    nsresult SetBoolPref(const char* name, bool value) override {
        store_.values[root_ + name] = value;
        return NS_OK;
    }
    // Records the root plus startingAt. The expected resets are bare branch names, so the code
    // resets whole branches.
    nsresult ResetBranch(const char* startingAt) override {
        store_.resets.push_back(root_ + startingAt);
        store_.operations.push_back("reset " + root_ + startingAt);
        return NS_OK;
    }
    nsresult GetChildList(const char*, std::vector<std::string>&) override {
        return NS_ERROR_NOT_IMPLEMENTED;
    }

private:
    PrefStore& store_;
    std::string root_;
};

class FakePrefs final : public xpc::Implements<nsIPrefService> {
public:
    explicit FakePrefs(PrefStore& store) : store_(store) {}
    // Nulls the result before refusing, so a refused branch leaves no stale pointer.
    nsresult GetBranch(const char* root, nsIPrefBranch** result) override {
        *result = nullptr;
        if (store_.refusedBranches.count(root) != 0) return NS_ERROR_FAILURE;
        return (new FakeBranch(store_, root))
            ->QueryInterface(NS_GET_IID(nsIPrefBranch), reinterpret_cast<void**>(result));
    }

private:
    PrefStore& store_;
};

class TrustedDomainsTest : public testing::Test {
protected:
    // The ComPtr releases the fake once the call returns.
    void write(const std::string& domains) {
        xpc::ComPtr<FakePrefs> prefs(new FakePrefs(store));
        kvbrowser::addTrustedXpconnectDomains(prefs.get(), domains);
    }
    // "<missing>" covers both an absent name and a bool value.
    std::string text(const std::string& name) const {
        auto found = store.values.find(name);
        return found != store.values.end() && std::holds_alternative<std::string>(found->second)
                   ? std::get<std::string>(found->second)
                   : "<missing>";
    }
    // The domain entries p3, p4, ... as suffix -> id.
    std::map<std::string, std::string> domainEntries() const {
        // For example, "capability.principal.codebase.p3.id" gives suffix "3". The p1 and p2
        // entries are fixed ones and are skipped, as is every name not ending in ".id".
        std::map<std::string, std::string> out;
        const std::string prefix = "capability.principal.codebase.p";
        for (const auto& [name, value] : store.values) {
            if (name.rfind(prefix, 0) != 0) continue;
            const size_t dot = name.find('.', prefix.size());
            if (dot == std::string::npos) continue;
            const std::string suffix = name.substr(prefix.size(), dot - prefix.size());
            if (suffix != "1" && suffix != "2" && name.substr(dot) == ".id")
                out[suffix] = std::get<std::string>(value);
        }
        return out;
    }

    kvtest::TempHome home;
    kvtest::LogCapture log{home};
    PrefStore store;
};

TEST_F(TrustedDomainsTest, DomainsAreSortedOnceEachAndNumberedFromThree) {
    write("www.kivoro.example, api.kivoro.example ,www.kivoro.example");
    EXPECT_EQ(domainEntries(),
              (std::map<std::string, std::string>{{"3", "http://api.kivoro.example"},
                                                  {"4", "http://www.kivoro.example"}}));
    EXPECT_EQ(text("capability.policy.enablecrossdomain.sites"),
              "http://api.kivoro.example http://www.kivoro.example ");
    EXPECT_EQ(text("capability.principal.codebase.p3.granted"), "UniversalXPConnect");
    EXPECT_EQ(text("capability.principal.codebase.p4.subjectName"), "");
    EXPECT_EQ(store.resets, (std::vector<std::string>{"capability.principal.codebase.p3",
                                                      "capability.principal.codebase.p4"}));
    EXPECT_TRUE(
        log.containsAt(7, "addTrustedXpconnectDomains: Trusted Domains: www.kivoro.example"));
}

// With no domains only the fixed p1 and p2 entries, the policy and the flags are written, and
// nothing is reset.
TEST_F(TrustedDomainsTest, AnEmptyListWritesTheFixedEntriesOnly) {
    write("");
    EXPECT_TRUE(domainEntries().empty());
    EXPECT_EQ(text("capability.principal.codebase.p1.id"), "http://");
    EXPECT_EQ(text("capability.principal.codebase.p1.granted"), "UniversalXPConnect");
    EXPECT_EQ(text("capability.principal.codebase.p2.id"), "file://");
    EXPECT_EQ(text("capability.principal.codebase.p2.subjectName"), "");
    EXPECT_EQ(text("capability.policy.policynames"), "enablecrossdomain");
    EXPECT_EQ(text("capability.policy.enablecrossdomain.sites"), "");
    EXPECT_EQ(text("capability.policy.enablecrossdomain.checkloaduri.enabled"), "allAccess");
    EXPECT_EQ(text("intl.charset.default"), "utf-8");
    for (const char* flag : {"plugin.default_plugin_disabled", "network.cookie.prefsMigrated",
                             "signed.applets.codebase_principal_support"})
        EXPECT_EQ(store.values.at(flag), Value(true)) << flag;
    EXPECT_TRUE(store.resets.empty());
}

// The suffix runs past '9' by character code, so the eighth and ninth domains land on ':' and ';'.
// The map orders them by that code too.
TEST_F(TrustedDomainsTest, NineDomainsRunPastNineByCharacterCode) {
    write("a1 a2 a3 a4 a5 a6 a7 a8 a9");
    const auto entries = domainEntries();
    std::string suffixes;
    for (const auto& [suffix, id] : entries) suffixes += suffix;
    EXPECT_EQ(suffixes, "3456789:;");
    EXPECT_EQ(entries.at(":"), "http://a8");
    EXPECT_EQ(entries.at(";"), "http://a9");
}

TEST_F(TrustedDomainsTest, OnlyDomainCharactersMakeADomain) {
    write("https://my-site.example/path;x_y.example|<b>");
    EXPECT_EQ(domainEntries(), (std::map<std::string, std::string>{{"3", "http://b"},
                                                                   {"4", "http://https"},
                                                                   {"5", "http://my-site.example"},
                                                                   {"6", "http://path"},
                                                                   {"7", "http://x_y.example"}}));
}

// Two branches are refused, yet stdout gets the line exactly once while both refusals reach the
// log. a.example's p3 is lost, but b.example keeps p4: numbering does not close up.
TEST_F(TrustedDomainsTest, ARefusedBranchIsLoggedAndSkipped) {
    store.refusedBranches = {"capability.policy", "capability.principal.codebase.p3"};
    testing::internal::CaptureStdout();
    write("b.example a.example");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Couldn't get preference branch\n");
    EXPECT_EQ(domainEntries(), (std::map<std::string, std::string>{{"4", "http://b.example"}}));
    EXPECT_EQ(text("capability.policy.policynames"), "<missing>");
    EXPECT_EQ(text("intl.charset.default"), "utf-8") << "the other branches are still written";
    EXPECT_TRUE(log.containsAt(3, "addXpconnectPrivilege: GetBranch(capability.policy) failed"));
    EXPECT_TRUE(log.containsAt(
        3, "addXpconnectPrivilege: GetBranch(capability.principal.codebase.p3) failed"));
}

// Resetting first clears anything left in the branch before the three values are written.
TEST_F(TrustedDomainsTest, ADomainEntryIsResetBeforeItIsWritten) {
    write("a.example");
    const std::string branch = "capability.principal.codebase.p3";
    const std::vector<std::string> expected = {"reset " + branch, "set " + branch + ".granted",
                                               "set " + branch + ".id",
                                               "set " + branch + ".subjectName"};
    std::vector<std::string> seen;
    for (const std::string& operation : store.operations)
        if (operation.find(branch) != std::string::npos) seen.push_back(operation);
    EXPECT_EQ(seen, expected);
}

// Refusing p3's id stops neither p3's subjectName nor p4. The sites list still names both domains.
TEST_F(TrustedDomainsTest, AnIdThatCannotBeWrittenIsLoggedAndTheRestGoesOn) {
    store.refusedIds = {"capability.principal.codebase.p3"};
    write("a.example b.example");
    EXPECT_TRUE(log.containsAt(
        3, "addXpconnectPrivilege: SetBranch(capability.principal.codebase.p3) failed"))
        << log.text();
    EXPECT_EQ(text("capability.principal.codebase.p3.subjectName"), "");
    EXPECT_EQ(domainEntries(), (std::map<std::string, std::string>{{"4", "http://b.example"}}));
    EXPECT_EQ(text("capability.policy.enablecrossdomain.sites"),
              "http://a.example http://b.example ");
}

// With a null service only the error is logged.
TEST_F(TrustedDomainsTest, WithoutThePreferenceServiceNothingIsWritten) {
    kvbrowser::addTrustedXpconnectDomains(static_cast<nsIPrefService*>(nullptr), "a.example");
    EXPECT_TRUE(
        log.containsAt(3, "addXpconnectPrivilege: do_GetService(MOZ_PREF_SERVICE_CID) failed"));
}

}  // namespace
