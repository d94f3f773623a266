// Starting the browser engine: the order of the runtime calls, every
// failure with its log line, the embedding ended before its library goes,
// over-long paths refused, and a real start of the runtime stand-in.
#include "app/browser/mozilla_bridge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/browser/glue/com_ptr.h"
#include "platform/browser/glue/implements.h"
#include "platform/browser/glue/native_names.h"
#include "platform/browser/glue/xpcom_glue.h"
#include "platform/browser/xpcom/ns_contracts.h"
#include "platform/win/last_error.h"
#include "tests/app/browser/log_capture.h"
#include "tests/support/temp_home.h"

namespace {

using namespace kvbrowser;

// Every fake below appends to this one list in call order, and the tests compare it whole or
// search it for "term" and "free". It is global and outlives each test, so SetUp clears it.
std::vector<std::string> gCalls;
// The value fakeInit hands back. Only the Embedding failure case changes it, and SetUp puts NS_OK
// back before every test.
nsresult gInitResult = NS_OK;

// A null file gives an empty path instead of a call through null. A missing folder then shows as
// an empty field in the "init" record.
std::string pathOf(nsIFile* file) {
    std::string path;
    if (file != nullptr) file->GetNativePath(path);
    return path;
}

// The bridge gets this only as the void pointer from getProcAddress, so its parameters have to fit
// the type the bridge calls it through. It records the two folders, e.g. "init <home> /opt/kivoro"
// on a successful start.
nsresult fakeInit(nsIFile* libDir, nsIFile* appDir, nsIDirectoryServiceProvider*, const void*,
                  uint32_t) {
    gCalls.push_back("init " + pathOf(libDir) + " " + pathOf(appDir));
    return gInitResult;
}

// Its "term" record is how the tests tell that the embedding was ended, and how many times.
void fakeTerm() {
    gCalls.push_back("term");
}

// A file object that is only a path string. Exists always answers true, so no folder has to exist
// on disk.
class FakeFile final : public xpc::Implements<nsIFile> {
public:
    explicit FakeFile(std::string path) : path_(std::move(path)) {}
    nsresult GetNativePath(nsACString& path) override {
        path = path_;
        return NS_OK;
    }
    // Joins with "/". The success test's "profile /data/xre/KivoroWorks" is this join applied to
    // the folder from FakeDirectories.
    nsresult AppendNative(const nsACString& name) override {
        path_ += "/" + name;
        return NS_OK;
    }
    // A separate object with the same path, so appending to the clone leaves the original
    // unchanged.
    nsresult Clone(nsIFile** result) override {
        return (new FakeFile(path_))->QueryInterface(kIID, (void**)result);
    }
    nsresult Exists(bool* exists) override {
        *exists = true;
        return NS_OK;
    }

private:
    std::string path_;
};

// Records only whether setBackEnd got a non-null back end. getBackEnd always yields null, so this
// fake cannot stand in for the real component's round trip.
class FakeBridge final : public xpc::Implements<IBackEndBridge> {
public:
    nsresult setBackEnd(I_BackEndBridge* backEnd) override {
        gCalls.push_back(backEnd != nullptr ? "setBackEnd" : "setBackEnd null");
        return NS_OK;
    }
    nsresult getBackEnd(I_BackEndBridge** backEnd) override {
        *backEnd = nullptr;
        return NS_OK;
    }
};

// Only the contract-id creation path does anything. It records the contract id and, when fail_ is
// set, nulls the result and returns NS_ERROR_FACTORY_NOT_REGISTERED; this is the Bridge failure
// case.
class FakeComponents final : public xpc::Implements<nsIComponentManager> {
public:
    explicit FakeComponents(bool fail) : fail_(fail) {}
    nsresult GetClassObject(const nsCID&, const nsIID&, void**) override {
        return NS_ERROR_FAILURE;
    }
    nsresult GetClassObjectByContractID(const char*, const nsIID&, void**) override {
        return NS_ERROR_FAILURE;
    }
    nsresult CreateInstance(const nsCID&, nsISupports*, const nsIID&, void**) override {
        return NS_ERROR_FAILURE;
    }
    nsresult CreateInstanceByContractID(const char* contractId, nsISupports*, const nsIID& iid,
                                        void** result) override {
        gCalls.push_back(std::string("create ") + contractId);
        *result = nullptr;
        if (fail_) return NS_ERROR_FACTORY_NOT_REGISTERED;
        return (new FakeBridge)->QueryInterface(iid, result);
    }

private:
    bool fail_;
};

// Answers only the application registry folder property, with "/data/xre"; every other property
// fails.
class FakeDirectories final : public xpc::Implements<nsIProperties> {
public:
    nsresult Get(const char* property, const nsIID& iid, void** result) override {
        if (std::string(property) != xre::kAppRegistryDir) return NS_ERROR_FAILURE;
        return (new FakeFile("/data/xre"))->QueryInterface(iid, result);
    }
};

// Records the profile folder it is given, so the success test can check where the profile went.
class FakeProvider final : public xpc::Implements<nsIProfileDirServiceProvider> {
public:
    nsresult GetFile(const char*, bool*, nsIFile**) override { return NS_ERROR_FAILURE; }
    nsresult Register() override { return NS_OK; }
    nsresult SetProfileDir(nsIFile* dir) override {
        gCalls.push_back("profile " + pathOf(dir));
        return NS_OK;
    }
};

// Which step FakeRuntime breaks. Embedding is not acted on by FakeRuntime itself: the failure test
// maps it to None and makes fakeInit fail through gInitResult instead.
enum class Fail {
    None,
    Glue,
    Load,
    InitEntry,
    TermEntry,
    RuntimeFolder,
    ProgramPath,
    ProgramFolder,
    Embedding,
    ComponentManager,
    Bridge,
};

// Each method records or fails according to fail_. The load, entry-point and program-path failures
// also set the last error, so the bridge's log line can carry the system's number and message,
// e.g. "(2) -- The system cannot find the file specified."
class FakeRuntime final : public BrowserRuntimeApi {
public:
    explicit FakeRuntime(Fail fail) : fail_(fail) {}

    nsresult glueStartup(const std::string& path) override {
        gCalls.push_back("glue " + path);
        return fail_ == Fail::Glue ? NS_ERROR_FILE_NOT_FOUND : NS_OK;
    }
    // Returns this only as a non-null handle. freeLibrary ignores what it is given.
    void* loadLibrary(const std::string& path) override {
        gCalls.push_back("load " + path);
        if (fail_ == Fail::Load) {
            win::SetLastError(win::ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        return this;
    }
    // Any name other than XRE_InitEmbedding resolves to fakeTerm, unless that entry is the one set
    // to fail.
    void* getProcAddress(void*, const char* name) override {
        const std::string entry = name;
        if ((fail_ == Fail::InitEntry && entry == "XRE_InitEmbedding") ||
            (fail_ == Fail::TermEntry && entry == "XRE_TermEmbedding")) {
            win::SetLastError(win::ERROR_INVALID_FUNCTION);
            return nullptr;
        }
        return entry == "XRE_InitEmbedding" ? reinterpret_cast<void*>(&fakeInit)
                                            : reinterpret_cast<void*>(&fakeTerm);
    }
    void freeLibrary(void*) override { gCalls.push_back("free"); }
    // On success the bridge hands fakeInit "/opt/kivoro", the folder part of this path.
    std::string programPath() override {
        if (fail_ == Fail::ProgramPath) {
            win::SetLastError(win::ERROR_INVALID_PARAMETER);
            return "";
        }
        return "/opt/kivoro/KivoroApp";
    }
    // files_ counts the calls. The first is the runtime folder and the second the program folder,
    // so the RuntimeFolder and ProgramFolder failures depend on the bridge asking in that order.
    nsresult newNativeLocalFile(const std::string& path, nsIFile** result) override {
        ++files_;
        if ((fail_ == Fail::RuntimeFolder && files_ == 1) ||
            (fail_ == Fail::ProgramFolder && files_ == 2))
            return NS_ERROR_FILE_UNRECOGNIZED_PATH;
        return (new FakeFile(path))
            ->QueryInterface(NS_GET_IID(nsIFile), reinterpret_cast<void**>(result));
    }
    nsresult getComponentManager(nsIComponentManager** result) override {
        if (fail_ == Fail::ComponentManager) return NS_ERROR_NOT_INITIALIZED;
        return (new FakeComponents(fail_ == Fail::Bridge))
            ->QueryInterface(NS_GET_IID(nsIComponentManager), reinterpret_cast<void**>(result));
    }
    nsresult getService(const char* contractId, const nsIID& iid, void** result) override {
        if (std::string(contractId) != NS_DIRECTORY_SERVICE_CONTRACTID) return NS_ERROR_FAILURE;
        return (new FakeDirectories)->QueryInterface(iid, result);
    }
    nsresult newProfileDirServiceProvider(nsIProfileDirServiceProvider** result) override {
        return (new FakeProvider)
            ->QueryInterface(NS_GET_IID(nsIProfileDirServiceProvider),
                             reinterpret_cast<void**>(result));
    }

private:
    Fail fail_;
    int files_ = 0;
};

// A back end that is never called here.
class IdleBackEnd final : public I_BackEndBridge {
public:
    const char* getLogDirectory() override { return ""; }
    I_Messenger* openChannel(I_Messenger*) override { return nullptr; }
    void closeChannel(I_Messenger*) override {}
    void showTooltip(const char*, int, int, const char*) override {}
    void hideTooltip(const char*) override {}
};

// SetUp points KIVORO_USE_DEV_XRE at the temporary home, which is why the expected paths are
// home/libxpcom.so and home/libxul.so. TearDown ends the bridge so a successful start cannot leak
// into the next test.
class StartUpTest : public testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        gInitResult = NS_OK;
        setenv("KIVORO_USE_DEV_XRE", home.path().c_str(), 1);
    }
    void TearDown() override {
        termMozillaBridge();
        unsetenv("KIVORO_USE_DEV_XRE");
    }

    std::string xpcomPath() const { return home.path() + "/libxpcom.so"; }
    std::string xulPath() const { return home.path() + "/libxul.so"; }

    // home is declared before log because LogCapture keeps a reference to it. Members are built in
    // declaration order and destroyed in reverse.
    kvtest::TempHome home;
    kvtest::LogCapture log{home};
    IdleBackEnd backEnd;
};

TEST_F(StartUpTest, ASuccessfulStartMakesItsCallsInOrderAndEndsOnce) {
    FakeRuntime runtime(Fail::None);
    ASSERT_EQ(initMozillaBridge(runtime, &backEnd), 1);
    const std::vector<std::string> expected = {
        "glue " + xpcomPath(),
        "load " + xulPath(),
        "init " + home.path() + " /opt/kivoro",
        "profile /data/xre/KivoroWorks",
        std::string("create ") + vek::kBackEndBridgeContractId,
        "setBackEnd",
    };
    EXPECT_EQ(gCalls, expected);
    EXPECT_TRUE(log.containsAt(7, "initMozillaBridge: created back end bridge"));
    EXPECT_TRUE(log.contains("initMozillaBridge: browser initialized"));

    // The second termMozillaBridge must add nothing: after clearing, exactly one "term" is
    // expected.
    gCalls.clear();
    termMozillaBridge();
    termMozillaBridge();
    EXPECT_EQ(gCalls, std::vector<std::string>{"term"});
}

// unloads means a "free" record is expected and endsEmbedding a "term" record.
struct FailureCase {
    const char* name;
    Fail fail;
    const char* logLine;  // "%X" stands for the runtime folder
    bool unloads;
    bool endsEmbedding;
};

// Lets gtest print a case by its short name instead of its bytes.
void PrintTo(const FailureCase& value, std::ostream* out) {
    *out << value.name;
}

class StartUpFailure : public StartUpTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(StartUpFailure, IsLoggedAndUndoesWhatWasDone) {
    const FailureCase& c = GetParam();
    // fakeInit's result is the only way to make the embedding step fail, so the runtime runs with
    // no failure of its own.
    if (c.fail == Fail::Embedding) gInitResult = NS_ERROR_FAILURE;
    FakeRuntime runtime(c.fail == Fail::Embedding ? Fail::None : c.fail);
    EXPECT_EQ(initMozillaBridge(runtime, &backEnd), 0);

    std::string line = c.logLine;
    const size_t folder = line.find("%X");
    // For example, "LoadLibraryExA(%X/libxul.so)" becomes "LoadLibraryExA(<home>/libxul.so)".
    if (folder != std::string::npos) line.replace(folder, 2, home.path());
    EXPECT_TRUE(log.containsAt(3, "initMozillaBridge: " + line)) << log.text();

    const auto term = std::find(gCalls.begin(), gCalls.end(), "term");
    const auto free = std::find(gCalls.begin(), gCalls.end(), "free");
    EXPECT_EQ(free != gCalls.end(), c.unloads);
    EXPECT_EQ(term != gCalls.end(), c.endsEmbedding);
    // Where both happen, "term" must come before "free" in gCalls.
    if (c.endsEmbedding && c.unloads) {
        EXPECT_LT(term - gCalls.begin(), free - gCalls.begin())
            << "the embedding ends before its library goes";
    }
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "setBackEnd"), 0);

    // Whatever the failed start undid must not be undone again by a later end.
    gCalls.clear();
    termMozillaBridge();
    EXPECT_TRUE(gCalls.empty()) << "a failed start leaves nothing to end";
}

// Read down the table: glue and load fail before anything needs undoing. From the entry points
// through the embedding, the library is freed but no "term" is recorded. Failures after the
// embedding started both end it and free the library.
INSTANTIATE_TEST_SUITE_P(
    Table, StartUpFailure,
    testing::Values(
        FailureCase{"glue", Fail::Glue, "XPCOMGlueStartup failed (0x80520012)", false, false},
        FailureCase{
            "load", Fail::Load,
            "LoadLibraryExA(%X/libxul.so) failed (2) -- The system cannot find the file specified.",
            false, false},
        FailureCase{"init_entry", Fail::InitEntry,
                    "GetProcAddress(XRE_InitEmbeddeding) failed (1) -- Incorrect function.", true,
                    false},
        FailureCase{"term_entry", Fail::TermEntry,
                    "GetProcAddress(XRE_TermEmbeddeding) failed (1) -- Incorrect function.", true,
                    false},
        FailureCase{"runtime_folder", Fail::RuntimeFolder,
                    "NS_NewNativeLocalFile(%X) failed (0x80520001)", true, false},
        FailureCase{"program_path", Fail::ProgramPath,
                    "GetModuleFileName failed (87) -- The parameter is incorrect.", true, false},
        FailureCase{"program_folder", Fail::ProgramFolder,
                    "NS_NewNativeLocalFile(/opt/kivoro) failed (0x80520001)", true, false},
        FailureCase{"embedding", Fail::Embedding, "XRE_InitEmbedding failed (0x80004005)", true,
                    false},
        FailureCase{"component_manager", Fail::ComponentManager,
                    "NS_GetComponentManager failed (0xC1F30001)", true, true},
        FailureCase{"bridge", Fail::Bridge, "error creating back end bridge", true, true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// For example, with a 20-character home the folder gets 229 'd's and is 250 characters long. The
// library name adds 12 more, which the assertion requires to pass kMaxPathLength.
TEST_F(StartUpTest, ARuntimeFolderTooLongForThePathBufferIsRefused) {
    // The variable holds at most 255 characters; the library's name takes
    // the path past the buffer.
    const std::string folder = home.path() + "/" + std::string(250 - home.path().size() - 1, 'd');
    ASSERT_GT(folder.size() + std::string("/libxpcom.so").size(), kMaxPathLength);
    std::filesystem::create_directories(folder);
    setenv("KIVORO_USE_DEV_XRE", folder.c_str(), 1);

    FakeRuntime runtime(Fail::None);
    EXPECT_EQ(initMozillaBridge(runtime, &backEnd), 0);
    // Not even the glue call is recorded, so the length is checked before the runtime is touched.
    EXPECT_TRUE(gCalls.empty()) << "nothing is loaded from a cut path";
    EXPECT_TRUE(log.containsAt(3, "initMozillaBridge: path too long")) << log.text();
}

// Runs the real runtime from the KV_XRE_DIR folder instead of FakeRuntime. The component created
// afterwards has to report the very back end passed in.
TEST_F(StartUpTest, TheRealRuntimeStartsWithTheComponentAndHandsItTheBackEnd) {
    setenv("KIVORO_USE_DEV_XRE", KV_XRE_DIR, 1);
    ASSERT_EQ(initMozillaBridge(&backEnd), 1) << log.text();

    xpc::ComPtr<IBackEndBridge> bridge;
    ASSERT_EQ(xpc::createInstance(vek::kBackEndBridgeContractId, bridge), NS_OK);
    I_BackEndBridge* stored = nullptr;
    bridge->getBackEnd(&stored);
    EXPECT_EQ(stored, &backEnd);
    bridge.reset();
    // The real start leaves a KivoroWorks profile folder under the user data folder.
    EXPECT_TRUE(std::filesystem::is_directory(xre::userDataFolder() + "/xre/KivoroWorks"));

    termMozillaBridge();
    xpc::ComPtr<nsIComponentManager> components;
    // Once ended, the runtime answers NS_ERROR_NOT_INITIALIZED.
    EXPECT_EQ(NS_GetComponentManager(components.receive()), NS_ERROR_NOT_INITIALIZED);
}

}  // namespace
