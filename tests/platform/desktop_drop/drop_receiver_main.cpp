// kv_drop_receiver OUTPUT: a JUCE application, as the program is one, whose
// window takes file drops and appends each one to OUTPUT: the files, one a
// line, then "at X,Y". Runs until killed.
#include <juce_gui_basics/juce_gui_basics.h>

#include <fstream>

namespace {

class DropRecorder : public juce::Component, public juce::FileDragAndDropTarget {
public:
    explicit DropRecorder(std::string output) : output_(std::move(output)) {}
    bool isInterestedInFileDrag(const juce::StringArray&) override { return true; }
    void filesDropped(const juce::StringArray& files, int x, int y) override {
        std::ofstream out(output_, std::ios::app);
        for (const auto& f : files) out << f.toStdString() << "\n";
        out << "at " << x << "," << y << "\n";
    }

private:
    std::string output_;
};

class DropReceiver : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return "kv drop receiver"; }
    const juce::String getApplicationVersion() override { return "1"; }
    void initialise(const juce::String& commandLine) override {
        recorder_ = std::make_unique<DropRecorder>(commandLine.unquoted().toStdString());
        recorder_->setBounds(60, 50, 240, 160);
        recorder_->addToDesktop(0);
        recorder_->setVisible(true);
    }
    void shutdown() override { recorder_.reset(); }

private:
    std::unique_ptr<DropRecorder> recorder_;
};

}  // namespace

START_JUCE_APPLICATION(DropReceiver)
