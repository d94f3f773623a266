// The runtime stand-in as the program and the component use it: loading it
// through the glue, component registration from its "components" folder,
// services, preferences, folders and main-thread proxies.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "component/api/vek_interfaces.h"
#include "platform/browser/glue/native_names.h"
#include "platform/browser/glue/proxy_stub.h"
#include "platform/browser/glue/xpcom_glue.h"
#include "platform/browser/xpcom/ns_contracts.h"
#include "tests/platform/browser/embedded_runtime.h"
#include "tests/support/temp_home.h"

namespace {

// A test interface with its proxy stub.
class ITestSink : public nsISupports {
public:
    // The IID that RecordingSink::QueryInterface answers to and that the proxy stub is registered
    // under in the async proxy test.
    static constexpr nsIID kIID = {
        0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    virtual nsresult Note(int source, int value) = 0;

protected:
    // Protected so that nothing deletes a sink through this interface; lifetime is left to the
    // reference count.
    ~ITestSink() = default;
};

// The real object behind the proxy. It counts references without ever deleting itself, and it
// notes each call with the caller number and value, counting the calls that did not arrive on the
// engine thread.
class RecordingSink final : public ITestSink {
public:
    explicit RecordingSink(nsIEventTarget* engine) : engine_(engine) {}
    nsresult QueryInterface(const nsIID& iid, void** result) override {
        if (iid == NS_GET_IID(ITestSink) || iid == NS_GET_IID(nsISupports)) {
            // A successful QueryInterface hands out a counted reference, which is why the proxy
            // test can expect refs to be back at zero once the proxy lets go.
            AddRef();
            *result = static_cast<ITestSink*>(this);
            return NS_OK;
        }
        *result = nullptr;
        return NS_ERROR_NO_INTERFACE;
    }
    nsrefcnt AddRef() override { return ++refs; }
    nsrefcnt Release() override { return --refs; }  // lives on the test's stack
    // The thread is checked before the lock is taken. The test reads notes and offThread only
    // after the engine queue has drained.
    nsresult Note(int source, int value) override {
        bool onEngine = false;
        engine_->IsOnCurrentThread(&onEngine);
        std::lock_guard<std::mutex> lock(mutex);
        notes.emplace_back(source, value);
        if (!onEngine) ++offThread;
        return NS_OK;
    }

    std::atomic<nsrefcnt> refs{0};
    std::mutex mutex;
    std::vector<std::pair<int, int>> notes;
    int offThread = 0;

private:
    nsIEventTarget* engine_;
};

class SinkProxy final : public xpc::ProxyStubBase<ITestSink> {
public:
    SinkProxy(ITestSink* real, nsIEventTarget* target, int32_t type)
        : ProxyStubBase(real, target, type) {}
    // The arguments are captured by value because an async call runs later on the target thread,
    // after the caller has returned.
    nsresult Note(int source, int value) override {
        return forward([source, value](ITestSink* real) { return real->Note(source, value); });
    }
};

// The stub factory the proxy manager calls for ITestSink. It fails with the query's error if the
// object lacks the interface; otherwise it hands out the proxy's own ITestSink pointer through the
// proxy's QueryInterface.
nsresult createSinkProxy(nsISupports* object, nsIEventTarget* target, int32_t type, void** result) {
    xpc::ComPtr<ITestSink> real;
    const nsresult rv = xpc::queryInterface(object, real);
    if (NS_FAILED(rv)) return rv;
    return (new SinkProxy(real.get(), target, type))->QueryInterface(NS_GET_IID(ITestSink), result);
}

// home is declared before runtime, so the temporary home exists before start and is removed only
// after the runtime's destructor has stopped the embedding.
class RuntimeTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(runtime.start(), NS_OK); }

    // EXPECT rather than ASSERT, since gtest's fatal assertions work only in functions that return
    // void.
    xpc::ComPtr<nsIComponentManager> components() {
        xpc::ComPtr<nsIComponentManager> manager;
        EXPECT_EQ(NS_GetComponentManager(manager.receive()), NS_OK);
        return manager;
    }

    kvtest::TempHome home;
    kvtest::EmbeddedRuntime runtime;
};

TEST_F(RuntimeTest, RegistersTheComponentLibraryOfItsComponentsFolder) {
    xpc::ComPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(xpc::queryInterface(components().get(), registrar), NS_OK);
    // Both contract IDs come from the library in the components folder, and creation by class ID
    // then gives a working bridge.
    for (const char* contract : {vek::kXpcomJsonRequestContractId, vek::kBackEndBridgeContractId}) {
        bool registered = false;
        EXPECT_EQ(registrar->IsContractIDRegistered(contract, &registered), NS_OK);
        EXPECT_TRUE(registered) << contract;
    }
    xpc::ComPtr<IBackEndBridge> bridge;
    EXPECT_EQ(components()->CreateInstance(vek::kBackEndBridgeCid, nullptr,
                                           NS_GET_IID(IBackEndBridge), bridge.receiveVoid()),
              NS_OK);
    EXPECT_TRUE(bridge);
}

TEST_F(RuntimeTest, CreationByContractIdHonoursInterfacesAndAggregation) {
    xpc::ComPtr<IBackEndBridge> bridge;
    ASSERT_EQ(xpc::createInstance(vek::kBackEndBridgeContractId, bridge), NS_OK);

    // result starts non-null, so the checks below prove that each failed call clears it. An outer
    // object, an interface the bridge lacks and an unknown contract each fail with their own
    // error.
    void* result = &result;
    EXPECT_EQ(components()->CreateInstanceByContractID(vek::kBackEndBridgeContractId, bridge.get(),
                                                       NS_GET_IID(IBackEndBridge), &result),
              NS_ERROR_NO_AGGREGATION);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(components()->CreateInstanceByContractID(vek::kBackEndBridgeContractId, nullptr,
                                                       NS_GET_IID(IXpcomJsonRequest), &result),
              NS_ERROR_NO_INTERFACE);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(components()->CreateInstanceByContractID("@nowhere/none;1", nullptr,
                                                       NS_GET_IID(nsISupports), &result),
              NS_ERROR_FACTORY_NOT_REGISTERED);
}

TEST_F(RuntimeTest, AServiceIsMadeOnceAndKept) {
    xpc::ComPtr<IBackEndBridge> first;
    xpc::ComPtr<IBackEndBridge> second;
    ASSERT_EQ(xpc::getService(vek::kBackEndBridgeContractId, first), NS_OK);
    ASSERT_EQ(xpc::getService(vek::kBackEndBridgeContractId, second), NS_OK);
    // The second getService returns the same object, so a service is kept after it is first made.
    EXPECT_EQ(first.get(), second.get());
}

TEST_F(RuntimeTest, PreferenceBranchesShareOneStoreAndResetOnlyTheirPrefix) {
    xpc::ComPtr<nsIPrefService> prefs;
    ASSERT_EQ(xpc::getService(NS_PREFSERVICE_CONTRACTID, prefs), NS_OK);
    xpc::ComPtr<nsIPrefBranch> p1;
    xpc::ComPtr<nsIPrefBranch> p10;
    xpc::ComPtr<nsIPrefBranch> root;
    // A branch puts its prefix before each name it is given, so p1 with ".id" writes "a.p1.id".
    // The root branch, whose prefix is empty, sees the full names.
    ASSERT_EQ(prefs->GetBranch("a.p1", p1.receive()), NS_OK);
    ASSERT_EQ(prefs->GetBranch("a.p10", p10.receive()), NS_OK);
    ASSERT_EQ(prefs->GetBranch("", root.receive()), NS_OK);
    p1->SetCharPref(".id", "http://");
    p1->SetBoolPref(".flag", true);
    p10->SetCharPref(".id", "file://");

    std::string value;
    EXPECT_EQ(root->GetCharPref("a.p1.id", value), NS_OK);
    EXPECT_EQ(value, "http://");
    bool flag = false;
    EXPECT_EQ(root->GetBoolPref("a.p1.flag", &flag), NS_OK);
    EXPECT_TRUE(flag);
    // Reading a text preference as a boolean fails rather than converting the value.
    EXPECT_NE(root->GetBoolPref("a.p1.id", &flag), NS_OK) << "a text is no boolean";

    // Resetting "." on p1 clears the names that start with "a.p1.", so a.p1.id and a.p1.flag go,
    // while a.p10.id, which only starts with "a.p1", stays.
    p1->ResetBranch(".");
    std::vector<std::string> names;
    root->GetChildList("a.", names);
    EXPECT_EQ(names, std::vector<std::string>{"a.p10.id"});
}

TEST_F(RuntimeTest, FoldersComeFromTheDirectoryServiceAndTheProfileProvider) {
    xpc::ComPtr<nsIProperties> directories;
    ASSERT_EQ(xpc::getService(NS_DIRECTORY_SERVICE_CONTRACTID, directories), NS_OK);
    xpc::ComPtr<nsIFile> registry;
    ASSERT_EQ(directories->Get(xre::kAppRegistryDir, NS_GET_IID(nsIFile), registry.receiveVoid()),
              NS_OK);
    std::string path;
    registry->GetNativePath(path);
    EXPECT_EQ(path, xre::userDataFolder() + "/xre");

    xpc::ComPtr<nsIFile> none;
    // Until a profile provider is registered, the directory service has no profile folder.
    EXPECT_NE(directories->Get(xre::kProfileDir, NS_GET_IID(nsIFile), none.receiveVoid()), NS_OK);

    ASSERT_EQ(registry->AppendNative("KivoroWorks"), NS_OK);
    // Parent references and names with a slash are refused and leave the path as it was, as the
    // final profile path ending in /xre/KivoroWorks shows.
    EXPECT_NE(registry->AppendNative(".."), NS_OK);
    EXPECT_NE(registry->AppendNative("a/b"), NS_OK);
    xpc::ComPtr<nsIProfileDirServiceProvider> provider;
    ASSERT_EQ(NS_NewProfileDirServiceProvider(true, provider.receive()), NS_OK);
    ASSERT_EQ(provider->Register(), NS_OK);
    // Setting the profile folder creates it on disk, and from then on the directory service
    // resolves kProfileDir to it.
    ASSERT_EQ(provider->SetProfileDir(registry.get()), NS_OK);
    bool exists = false;
    registry->Exists(&exists);
    EXPECT_TRUE(exists);

    xpc::ComPtr<nsIFile> profile;
    ASSERT_EQ(directories->Get(xre::kProfileDir, NS_GET_IID(nsIFile), profile.receiveVoid()),
              NS_OK);
    profile->GetNativePath(path);
    EXPECT_EQ(path, xre::userDataFolder() + "/xre/KivoroWorks");
}

TEST_F(RuntimeTest, LocalFilesNeedAnAbsolutePath) {
    xpc::ComPtr<nsIFile> file;
    EXPECT_EQ(NS_NewNativeLocalFile("relative/path", false, file.receive()),
              NS_ERROR_FILE_UNRECOGNIZED_PATH);
    EXPECT_EQ(NS_NewNativeLocalFile("", false, file.receive()), NS_ERROR_FILE_UNRECOGNIZED_PATH);
    // A trailing slash is accepted; only relative and empty paths are refused.
    EXPECT_EQ(NS_NewNativeLocalFile("/tmp/", false, file.receive()), NS_OK);
}

TEST_F(RuntimeTest, AsyncProxiesRunEveryCallOnTheEngineThreadInOrderPerCaller) {
    xpc::ComPtr<nsIEventTarget> engine;
    ASSERT_EQ(xpc::getService(xre::kMainThreadContractId, engine), NS_OK);
    xpc::ComPtr<nsIProxyObjectManager> proxies;
    ASSERT_EQ(xpc::getService(NS_XPCOMPROXY_CONTRACTID, proxies), NS_OK);
    RecordingSink sink(engine.get());
    xpc::ComPtr<ITestSink> proxy;
    // Without a stub registered for the IID, the manager cannot build a proxy.
    EXPECT_EQ(proxies->GetProxyForObject(NS_PROXY_TO_MAIN_THREAD, NS_GET_IID(ITestSink), &sink,
                                         NS_PROXY_ASYNC, proxy.receiveVoid()),
              NS_ERROR_NO_INTERFACE)
        << "no stub registered yet";
    xpc::ComPtr<kvIProxyStubRegistrar> stubs;
    // The stub registrar is reached through the proxy manager itself.
    ASSERT_EQ(xpc::queryInterface(proxies.get(), stubs), NS_OK);
    stubs->RegisterProxyStub(NS_GET_IID(ITestSink), createSinkProxy);
    ASSERT_EQ(proxies->GetProxyForObject(NS_PROXY_TO_MAIN_THREAD, NS_GET_IID(ITestSink), &sink,
                                         NS_PROXY_ASYNC, proxy.receiveVoid()),
              NS_OK);

    // Four callers making 200 calls each must leave exactly 800 notes.
    constexpr int kThreads = 4;
    constexpr int kCalls = 200;
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) proxy->Note(t, i);
        });
    for (std::thread& caller : callers) caller.join();
    // The test's reference to the proxy is dropped before the barrier, so the refs check below can
    // see the sink fully released.
    proxy.reset();
    engine->DispatchSync([] {});  // everything queued before has run

    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.offThread, 0);
    ASSERT_EQ(sink.notes.size(), static_cast<size_t>(kThreads * kCalls));
    std::vector<int> next(kThreads, 0);
    // Order is checked per caller, not across callers. next[source] starts at 0, so caller 2's
    // notes must read 0, 1, 2 and so on, however they interleave with the other callers' notes.
    for (const auto& [source, value] : sink.notes)
        EXPECT_EQ(value, next[source]++) << "caller " << source;
    EXPECT_EQ(sink.refs.load(), 0u) << "the proxy released the real object";
}

TEST_F(RuntimeTest, EndingTheEmbeddingRunsWhatIsQueuedFirst) {
    xpc::ComPtr<nsIEventTarget> engine;
    ASSERT_EQ(xpc::getService(xre::kMainThreadContractId, engine), NS_OK);
    std::atomic<int> ran{0};
    // Fifty tasks of about 200 microseconds each are queued so that work is still pending when
    // stop is called. The count of 50 afterwards shows that stop ran all of it first.
    for (int i = 0; i < 50; ++i)
        engine->Dispatch([&ran] {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++ran;
        });
    runtime.stop();
    EXPECT_EQ(ran.load(), 50);
    // After stop the engine refuses new work and the component manager is gone. The fixture's
    // destructor then calls stop a second time.
    EXPECT_EQ(engine->Dispatch([] {}), NS_ERROR_NOT_AVAILABLE);
    xpc::ComPtr<nsIComponentManager> manager;
    EXPECT_EQ(NS_GetComponentManager(manager.receive()), NS_ERROR_NOT_INITIALIZED);
}

TEST_F(RuntimeTest, OneEmbeddingAtATime) {
    // Opening libxul again while the fixture's embedding runs yields the library that is already
    // loaded, so init reaches the running instance.
    void* xul = dlopen((kvtest::EmbeddedRuntime::folder() + "/libxul.so").c_str(), RTLD_NOW);
    ASSERT_NE(xul, nullptr);
    auto init = reinterpret_cast<XRE_InitEmbeddingType>(dlsym(xul, "XRE_InitEmbedding"));
    xpc::ComPtr<nsIFile> dir;
    ASSERT_EQ(NS_NewNativeLocalFile(kvtest::EmbeddedRuntime::folder(), false, dir.receive()),
              NS_OK);
    EXPECT_EQ(init(dir.get(), dir.get(), nullptr, nullptr, 0), NS_ERROR_ALREADY_INITIALIZED);
    // Although the runtime is already initialized, this call reports an invalid argument, so the
    // arguments are checked before the running state.
    EXPECT_EQ(init(dir.get(), dir.get(), nullptr, &dir, 1), NS_ERROR_INVALID_ARG);
    dlclose(xul);
}

// Without the fixture no embedding is running, so the glue can be bound and released directly
// here.
TEST(RuntimeStart, AMissingFolderIsRefused) {
    kvtest::TempHome home;
    ASSERT_EQ(XPCOMGlueStartup((kvtest::EmbeddedRuntime::folder() + "/libxpcom.so").c_str()),
              NS_OK);
    void* xul = dlopen((kvtest::EmbeddedRuntime::folder() + "/libxul.so").c_str(), RTLD_NOW);
    ASSERT_NE(xul, nullptr);
    auto init = reinterpret_cast<XRE_InitEmbeddingType>(dlsym(xul, "XRE_InitEmbedding"));
    xpc::ComPtr<nsIFile> missing;
    // NS_NewNativeLocalFile accepts a path that does not exist; the check for the folder happens
    // in init.
    ASSERT_EQ(NS_NewNativeLocalFile(home.file("missing"), false, missing.receive()), NS_OK);
    EXPECT_EQ(init(missing.get(), missing.get(), nullptr, nullptr, 0), NS_ERROR_FILE_NOT_FOUND);
    // While the glue is bound, a further startup ignores its path and succeeds. Only after
    // shutdown is the bad path tried and refused.
    EXPECT_EQ(XPCOMGlueStartup("/nonexistent/libxpcom.so"), NS_OK) << "already bound";
    dlclose(xul);
    XPCOMGlueShutdown();
    EXPECT_EQ(XPCOMGlueStartup("/nonexistent/libxpcom.so"), NS_ERROR_FILE_NOT_FOUND);
}

}  // namespace
