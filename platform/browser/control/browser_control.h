#pragma once
// The browser control: the embedding control that shows the engine's page
// in the program's window, and the factory that creates it by class ID.
//
// Its custom interface counts its methods from the start of the vtable, 0 to
// 2 IUnknown and 3 to 6 IDispatch; the program calls:
//   9  Init (bridge name, development folder, development log folder), once
//      after creation;
//   10 SetRuntimeDirectory (runtime folder), once after that;
//   11 Navigate (address);
//   12 Terminate (), when the control is destroyed.
// Methods 13 to 18 are the control's own; the program only passes them on.
// Texts are UTF-16 (BSTR).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/browser/control/ole.h"

namespace ole {

constexpr GUID kBrowserControlClsid = {
    0xDA3DEAED, 0xBAC5, 0x448C, {0xA6, 0x27, 0x6F, 0x1F, 0x9B, 0x87, 0xA9, 0x04}};

class IKivoroBrowserControl : public IUnknown {
public:
    static constexpr GUID kIID = {
        0x6F20F68D, 0x7839, 0x4CFB, {0x8A, 0xF9, 0x79, 0x52, 0x45, 0x4E, 0x3C, 0x53}};
    virtual HRESULT Init(const char16_t* bridgeName, const char16_t* devDirectory,
                         const char16_t* devLogDirectory) = 0;           // 9
    virtual HRESULT SetRuntimeDirectory(const char16_t* directory) = 0;  // 10
    virtual HRESULT Navigate(const char16_t* address) = 0;               // 11
    virtual HRESULT Terminate() = 0;                                     // 12
    virtual HRESULT Method13() = 0;
    virtual HRESULT Method14() = 0;
    virtual HRESULT Method15() = 0;
    virtual HRESULT Method16() = 0;
    virtual HRESULT Method17(const char16_t* argument) = 0;
    virtual HRESULT Method18(const char16_t* argument) = 0;

protected:
    ~IKivoroBrowserControl() = default;
};

// Creates controls by class ID; the host is given one.
class IControlFactory {
public:
    virtual ~IControlFactory() = default;
    // A new control with one reference for the caller, or a failure
    // (REGDB_E_CLASSNOTREG for an unknown class ID).
    virtual HRESULT CreateControl(const GUID& clsid, IUnknown** result) = 0;
};

// One call of the control, as recorded.
struct ControlCall {
    int method;  // vtable slot, 9 to 18
    std::vector<std::u16string> arguments;
};

// Every call of every control a factory made, in order. Thread-safe.
class ControlRecorder {
public:
    void record(ControlCall call);
    std::vector<ControlCall> calls() const;
    // The calls of one method.
    std::vector<ControlCall> callsOf(int method) const;

private:
    mutable std::mutex mutex_;
    std::vector<ControlCall> calls_;
};

// What the stand-in control does besides recording.
struct StandInControlOptions {
    // Creation fails (the control is not installed).
    bool failCreation = false;
    // The control offers no custom interface.
    bool withoutCustomInterface = false;
    // Navigation loads the page in the running engine, when there is one.
    bool loadPagesInEngine = true;
};

// Makes stand-in controls for kBrowserControlClsid. Navigate loads the
// address in the embedded engine's page loader (when the engine runs);
// Terminate unloads the page. Every call is recorded.
class StandInControlFactory final : public IControlFactory {
public:
    explicit StandInControlFactory(StandInControlOptions options = {});
    HRESULT CreateControl(const GUID& clsid, IUnknown** result) override;

    const std::shared_ptr<ControlRecorder>& recorder() const { return recorder_; }

private:
    StandInControlOptions options_;
    std::shared_ptr<ControlRecorder> recorder_;
};

}  // namespace ole
