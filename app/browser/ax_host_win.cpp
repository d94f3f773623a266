/*
 * Hosts the browser control inside a child component that is kept at the host's full bounds.
 * createControl gets the control from the factory by class ID. When the control exposes the custom
 * interface, it is given the bridge name and the folders. The host's client site is then linked to
 * the control's own site. destroyControl undoes these steps in reverse: terminate, drop the custom
 * interface, unhook the inner site, release the control. Dropped files go through the shared drop
 * filter, and the application is notified when any are accepted.
 */
#include "app/browser/ax_host_win.h"

#include "app/browser/xre_environment.h"
#include "platform/browser/glue/strings.h"

namespace kvbrowser {
namespace {

bool useUrlTxt() {
    return isEnvVarOne("KIVORO_USE_URL_TXT");
}

}  // namespace

CAxHostWin::CAxHostWin(ole::IControlFactory& controls, I_PageServices& services,
                       DropFilter& dropFilter)
    : controls_(controls),
      services_(services),
      dropFilter_(dropFilter),
      site_(new CAxHostClientSite) {
    setName("AxHostWin");
    // The count starts at zero, so this is the one reference that the destructor's Release gives
    // back.
    site_->AddRef();
    // The filter is process-wide and fills its set only while the set is empty, so only the first
    // host's setting takes effect.
    dropFilter_.loadAllowedExtensions(services_.getUserSetting("AllowedDropFiles"));
}

CAxHostWin::~CAxHostWin() {
    site_->Release();
    // The shared filter outlives the host, so its accepted list is emptied here when the host
    // goes.
    dropFilter_.clearAccepted();
    custom_.reset();
    control_.reset();
}

bool CAxHostWin::createControl(const std::string& bridgeName) {
    controlComponent_.setBounds(getLocalBounds());
    addChildComponent(controlComponent_);

    xpc::ComPtr<ole::IUnknown> control;
    // A failure code or a null control throws CAxHostWinException, so callers never get false from
    // this step.
    if (ole::FAILED(controls_.CreateControl(ole::kBrowserControlClsid, control.receive())) ||
        !control)
        throw CAxHostWinException();
    control_ = control;
    controlComponent_.setVisible(true);

    if (ole::SUCCEEDED(
            control_->QueryInterface(ole::IKivoroBrowserControl::kIID, custom_.receiveVoid())) &&
        custom_) {
        custom_->Init(xpc::utf8ToUtf16(bridgeName).c_str(),
                      xpc::utf8ToUtf16(getDevDirectory()).c_str(),
                      xpc::utf8ToUtf16(getDevLogDirectory()).c_str());
        custom_->SetRuntimeDirectory(xpc::utf8ToUtf16(getXreDirectory()).c_str());
        // With the variable set to "1", the control is navigated once here with an empty address,
        // and later navigate calls do nothing.
        if (useUrlTxt()) custom_->Navigate(u"");
    } else {
        // Without the custom interface, navigate and every methodNN call do nothing.
        custom_.reset();
    }

    // The control keeps its own site; ours forwards to it.
    xpc::ComPtr<ole::IOleObject> object;
    xpc::ComPtr<ole::IOleClientSite> controlSite;
    if (ole::SUCCEEDED(control_->QueryInterface(ole::IOleObject::kIID, object.receiveVoid())) &&
        object && ole::SUCCEEDED(object->GetClientSite(controlSite.receive())))
        site_->setInnerSite(controlSite.get());
    return true;
}

void CAxHostWin::destroyControl() {
    if (custom_) custom_->Terminate();
    custom_.reset();
    // The inner site is unhooked before the control is released, so our site holds no reference
    // into a control that is going away.
    site_->setInnerSite(nullptr);
    control_.reset();
    removeChildComponent(&controlComponent_);
}

bool CAxHostWin::navigate(const std::string& address) {
    if (useUrlTxt() || !custom_) return false;
    custom_->Navigate(xpc::utf8ToUtf16(address).c_str());
    return false;
}

void CAxHostWin::method13() {
    if (custom_) custom_->Method13();
}

void CAxHostWin::method14() {
    if (custom_) custom_->Method14();
}

void CAxHostWin::method16() {
    if (custom_) custom_->Method16();
}

void CAxHostWin::method15() {
    if (custom_) custom_->Method15();
}

void CAxHostWin::method17(const std::string& argument) {
    if (custom_) custom_->Method17(xpc::utf8ToUtf16(argument).c_str());
}

void CAxHostWin::method18(const std::string& argument) {
    if (custom_) custom_->Method18(xpc::utf8ToUtf16(argument).c_str());
}

bool CAxHostWin::acceptDroppedFiles(const std::vector<std::string>& paths) {
    return dropFilter_.accept(paths);
}

void CAxHostWin::parentSizeChanged() {
    controlComponent_.setBounds(getLocalBounds());
}

void CAxHostWin::resized() {
    controlComponent_.setBounds(getLocalBounds());
}

bool CAxHostWin::isInterestedInFileDrag(const juce::StringArray&) {
    return true;
}

void CAxHostWin::filesDropped(const juce::StringArray& files, int, int) {
    std::vector<std::string> paths;
    for (const juce::String& file : files) paths.push_back(file.toStdString());
    // accept replaces the filter's list even when nothing passes, leaving it empty; the
    // notification is sent only when at least one path was accepted.
    if (acceptDroppedFiles(paths)) services_.notifyApplication(kNotifyFilesDropped);
}

}  // namespace kvbrowser
