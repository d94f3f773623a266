#pragma once
// RunManager: the clean-up controller's view of the identification run
// manager. MusicIDRunManager is the real one (CMusicIDResultMgr); tests
// stand in runs that block, fail or deliver chosen albums.
//
// Threads: start runs on the init worker and may block for long; stop,
// isRunning and the result accessors run on the main thread. stop must make
// a blocking start return soon.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

class CMusicIDAlbumResult;
class CMusicIDList;
class CMusicIDResultMgr;

class RunManager {
public:
    virtual ~RunManager() = default;
    virtual bool start(CMusicIDList& files, std::uint32_t flags, const juce::String& clientId,
                       const juce::String& clientTag, const juce::String& language) = 0;
    virtual bool stop() = 0;
    virtual bool isRunning() = 0;
    virtual int getResultCount() const = 0;
    // Borrowed; null outside the list.
    virtual const CMusicIDAlbumResult* getResult(int index) const = 0;
    virtual void clearResults() = 0;
    // The last run could not identify its files: the library could not be
    // started, or it ended the run with an error (its service failed). A run
    // that was stopped, or that found nothing, did not fail.
    virtual bool lastRunFailed() const = 0;
};

class MusicIDRunManager final : public RunManager {
public:
    MusicIDRunManager();
    ~MusicIDRunManager() override;
    bool start(CMusicIDList& files, std::uint32_t flags, const juce::String& clientId,
               const juce::String& clientTag, const juce::String& language) override;
    bool stop() override;
    bool isRunning() override;
    int getResultCount() const override;
    const CMusicIDAlbumResult* getResult(int index) const override;
    void clearResults() override;
    bool lastRunFailed() const override;

private:
    std::unique_ptr<CMusicIDResultMgr> manager_;
};
