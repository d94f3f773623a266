#include "app/browser/trusted_domains.h"

#include <pcrecpp.h>

#include <cstdio>
#include <set>
#include <utility>

#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/xpcom/ns_contracts.h"
#include "utl/log/syslog.h"

namespace kvbrowser {
namespace {

constexpr const char* kFn = "addXpconnectPrivilege";
constexpr const char* kCodebase = "capability.principal.codebase.p";

xpc::ComPtr<nsIPrefBranch> branch(nsIPrefService* prefs, const std::string& name) {
    xpc::ComPtr<nsIPrefBranch> found;
    // A failed call and a null branch are both turned into null, so callers test a single
    // condition.
    if (NS_FAILED(prefs->GetBranch(name.c_str(), found.receive())) || !found) {
        utl::syslog(utl::kLogErr, "%s: GetBranch(%s) failed", kFn, name.c_str());
        return nullptr;
    }
    return found;
}

std::set<std::string> domainsOf(const std::string& list) {
    std::set<std::string> domains;
    // Runs of letters, digits, '-', '_' and '.' are domains, and any other character separates
    // them. The set sorts and drops duplicates, so "b.com, a.com a.com" gives {a.com, b.com}, and
    // the entries are numbered in that sorted order, not in input order.
    pcrecpp::RE pattern("([-a-zA-Z0-9_.]+)", pcrecpp::UTF8());
    pcrecpp::StringPiece input(list);
    std::string domain;
    while (pattern.FindAndConsume(&input, &domain)) domains.insert(domain);
    return domains;
}

void grant(nsIPrefService* prefs, const std::string& name, const std::string& id, bool reset) {
    auto codebase = branch(prefs, name);
    if (!codebase) return;
    // Clearing the branch first removes values that an earlier call left under the same number
    // before the new ones are written.
    if (reset) codebase->ResetBranch("");
    codebase->SetCharPref(".granted", "UniversalXPConnect");
    // Only a failure of the ".id" write is logged; the results of the other writes are not
    // checked.
    if (NS_FAILED(codebase->SetCharPref(".id", id.c_str())))
        utl::syslog(utl::kLogErr, "%s: SetBranch(%s) failed", kFn, name.c_str());
    codebase->SetCharPref(".subjectName", "");
}

}  // namespace

void addTrustedXpconnectDomains(const std::string& domains) {
    addTrustedXpconnectDomains(nativeBrowserRuntime(), domains);
}

void addTrustedXpconnectDomains(BrowserRuntimeApi& runtime, const std::string& domains) {
    xpc::ComPtr<nsIPrefService> prefs;
    runtime.getService(NS_PREFSERVICE_CONTRACTID, NS_GET_IID(nsIPrefService), prefs.receiveVoid());
    addTrustedXpconnectDomains(prefs.get(), domains);
}

void addTrustedXpconnectDomains(nsIPrefService* prefs, const std::string& domains) {
    utl::syslog(utl::kLogDebug, "%s: Trusted Domains: %s", "addTrustedXpconnectDomains",
                domains.c_str());
    if (prefs == nullptr) {
        utl::syslog(utl::kLogErr, "%s: do_GetService(MOZ_PREF_SERVICE_CID) failed ", kFn);
        return;
    }

    // The two fixed entries are written without a reset.
    grant(prefs, std::string(kCodebase) + "1", "http://", false);
    grant(prefs, std::string(kCodebase) + "2", "file://", false);

    // One entry per domain, numbered by character code from '3' on (so the
    // eighth domain is ':').
    std::string sites;
    char suffix = '3';
    for (const std::string& domain : domainsOf(domains)) {
        const std::string site = "http://" + domain;
        sites += site + " ";
        grant(prefs, std::string(kCodebase) + suffix, site, true);
        ++suffix;
    }

    if (auto policy = branch(prefs, "capability.policy")) {
        policy->SetCharPref(".policynames", "enablecrossdomain");
        policy->SetCharPref(".enablecrossdomain.sites", sites.c_str());
        policy->SetCharPref(".enablecrossdomain.checkloaduri.enabled", "allAccess");
    } else {
        std::printf("Couldn't get preference branch\n");
    }
    if (auto charset = branch(prefs, "intl.charset")) charset->SetCharPref(".default", "utf-8");
    const std::pair<const char*, const char*> flags[] = {
        {"plugin", ".default_plugin_disabled"},
        {"network.cookie", ".prefsMigrated"},
        {"signed.applets", ".codebase_principal_support"},
    };
    for (const auto& [root, name] : flags)
        if (auto flagBranch = branch(prefs, root)) flagBranch->SetBoolPref(name, true);
}

}  // namespace kvbrowser
