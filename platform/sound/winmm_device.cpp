// The one audio device: opened on the first cue, a stream on a PulseAudio-protocol server
// through our own client (corked while nothing sounds), or else SDL's device, fed by a
// callback, held still while nothing sounds and closed once the game has been quiet for a
// while. Either way the current cue is copied out and a cut-off one faded away. A thread
// of the device's own opens and closes it, so that no cue waits for an attempt it does
// not need.
#include "platform/sound/pulse_client.h"
#include "platform/sound/winmm_parts.h"
#include "platform/sound/winmm_sdl.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace winmm {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough to take the click out of a cut, short enough not to be heard as a tail.
constexpr int FadeMilliseconds = 4;
// About 23 ms at 44.1 kHz. A sound server keeps about one buffer queued, so half that
// lets a busy machine run the server dry in the middle of a cue; twice that is longer
// than the fastest tick, and a cue could then be cut before it was ever handed over.
constexpr int DefaultBufferFrames = 1024;
// Buffers of silence handed over after a sound before the audio thread rests: whatever
// SDL holds back on its way to the device is pushed out by them.
constexpr int SilenceBeforeRest = 2;
// Quiet this long (far beyond the slowest tick, so a game keeps its device), the device
// is closed: a stream left open holds a sound server at its shortest cycle.
constexpr auto QuietBeforeClose = std::chrono::seconds(1);
// A synchronous cue waits this long at most for the device to be opened; opening takes a
// few milliseconds with the server there and fails at once with it gone.
constexpr auto OpenWaitLimit = std::chrono::seconds(1);
// Twenty-odd buffer periods without a request for samples: the device has stopped.
constexpr auto StallLimit = std::chrono::milliseconds(500);

struct Voice {
    const Sound* sound = nullptr;
    std::size_t frame = 0;
    std::uint64_t cue = 0;
};

// Everything the callback touches, under `lock`. The callback waits on `wake` while
// nothing sounds, so SDL's own device lock is never taken: it is held meanwhile.
struct Mixer {
    std::mutex lock;
    std::condition_variable wake;     // a cue to play, or the device is being closed
    std::condition_variable progress; // a cue has played out
    Voice playing;
    Voice fading;
    std::size_t fadeFrames = 0;
    std::size_t fadeLeft = 0;
    std::uint64_t callbacks = 0;
    std::uint64_t endedCue = 0;        // the last cue whose final frame was handed over
    std::uint64_t endedInCallback = 0; // in which callback that happened
    std::uint64_t playedOutCue = 0;    // the last cue the device has taken whole
    std::int64_t firstFrameNs = 0;     // when the playing cue's first frame went out
    std::uint64_t lastCue = 0;
    std::uint64_t waitingFor = 0; // the cue a synchronous call waits for
    int channels = 0;
    int silentCallbacks = 0; // in a row, up to this one
    bool resting = false;    // the callback is waiting for a cue
    bool closing = false;    // the device is being closed: never rest
    Clock::time_point quietSince = Clock::now();
};

// What tells that a sound server or a card has come or gone: the servers' sockets and
// the card folder, as stat() sees them. A server started again makes a new socket.
struct Sign {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t changedNs = 0;
    bool operator==(const Sign&) const = default;
};
using Signs = std::vector<Sign>;

std::vector<std::string> WatchedPaths() {
    std::vector<std::string> paths;
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    // PULSE_SERVER is a list; of its entries only local sockets leave a trace to watch.
    std::istringstream servers(env("PULSE_SERVER"));
    for (std::string server; servers >> server;) {
        if (server.front() == '{') {
            server.erase(0, server.find('}') + 1);
        }
        if (server.rfind("unix:", 0) == 0) {
            server.erase(0, 5);
        }
        if (!server.empty() && server.front() == '/') {
            paths.push_back(server);
        }
    }
    const std::string runtime = env("XDG_RUNTIME_DIR");
    if (env("PULSE_SERVER").empty()) {
        if (!env("PULSE_RUNTIME_PATH").empty()) {
            paths.push_back(env("PULSE_RUNTIME_PATH") + "/native");
        }
        if (!runtime.empty()) {
            paths.push_back(runtime + "/pulse/native");
        }
    }
    const std::string pipewire =
        env("PIPEWIRE_RUNTIME_DIR").empty() ? runtime : env("PIPEWIRE_RUNTIME_DIR");
    if (!pipewire.empty()) {
        const std::string remote = env("PIPEWIRE_REMOTE");
        paths.push_back(pipewire + "/" + (remote.empty() ? "pipewire-0" : remote));
    }
    paths.push_back("/dev/snd");
    return paths;
}

Sign SignOf(const std::string& path) {
    struct stat seen {};
    if (stat(path.c_str(), &seen) != 0) {
        return {};
    }
    return {true, seen.st_dev, seen.st_ino,
            std::int64_t{seen.st_mtim.tv_sec} * 1'000'000'000 + seen.st_mtim.tv_nsec};
}

// Tells when the signs may have changed: inotify on the folders that hold them, so that a
// cue pays one read() that finds nothing. Where a folder cannot be watched, every cue
// looks with stat() instead (a few microseconds).
class SignWatch {
public:
    const Signs& Current() {
        if (!started_) {
            started_ = true;
            paths_ = WatchedPaths();
            fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            Refresh();
        } else if (Changed()) {
            Refresh();
        }
        return signs_;
    }

private:
    bool Changed() {
        if (fd_ < 0 || !watching_) {
            return true;
        }
        bool any = false;
        alignas(inotify_event) char events[4096];
        while (read(fd_, events, sizeof events) > 0) {
            any = true;
        }
        return any;
    }

    bool Watch(const std::string& folder) {
        constexpr std::uint32_t Events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
        return !folder.empty() && inotify_add_watch(fd_, folder.c_str(), Events) >= 0;
    }

    // Folders that have appeared since the last look are watched from now on.
    void Refresh() {
        watching_ = fd_ >= 0;
        signs_.assign(paths_.size(), Sign{});
        for (std::size_t i = 0; i < paths_.size() && fd_ >= 0; ++i) {
            const std::string& path = paths_[i];
            const std::string parent = path.substr(0, path.rfind('/'));
            const std::string grandparent = parent.substr(0, parent.rfind('/'));
            (void)Watch(path); // a folder of devices
            watching_ = watching_ && (Watch(parent) || Watch(grandparent));
        }
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            signs_[i] = SignOf(paths_[i]);
        }
    }

    bool started_ = false;
    bool watching_ = false;
    int fd_ = -1;
    std::vector<std::string> paths_;
    Signs signs_;
};

constexpr auto Never = Clock::time_point::max();

// What the stream's feeding keeps between one write and the next.
struct StreamState {
    std::size_t frameBytes = 0;
    std::size_t target = 0; // what the server may hold, in bytes
    std::size_t bytesPerSecond = 0;
    std::size_t padding = 0; // silence after a cue's last frames
    Clock::duration tail{};  // after a cue has played out, until the cork
    std::size_t credit = 0;  // bytes the server has room for
    bool corked = true;
    bool queueEmpty = true;       // nothing written since the queue was last flushed
    Clock::time_point playsUntil; // when what was written has played out
    Clock::time_point soundUntil; // ... its last sample that sounds
    Clock::time_point corkAt = Never;
    Clock::time_point sleepingUntil = Never; // when the stream's thread wakes by itself
    const Sound* lastSound = nullptr;        // the cue written last, and its frame after that
    std::size_t lastEnd = 0;
    Clock::time_point lastSoundEnds;  // when that frame is about to be heard
    std::vector<std::int16_t> buffer; // grown to the longest write so far
    std::uint64_t seenCue = 0;
    // The cue whose last frame is written and not yet known to be read by the server,
    // and how many bytes were written after that frame.
    std::uint64_t endCue = 0;
    std::size_t writtenAfterEnd = 0;
    Clock::time_point nextQuery = Never;
};

// The stream on a server of the native protocol. A cue is written on the cue's own
// thread, without waiting; a thread of the stream's own sleeps in poll() on the socket
// and on `wake` for the server's requests, the cork once quiet, and its stop.
struct PulseOutput {
    std::mutex lock; // the client and the state; taken before the mixer's
    pulse::Client client;
    StreamState state;
    DeviceFormat format;
    bool active = false;
    std::thread thread;
    // Made once and kept for the process.
    std::atomic<int> wake{-1};
    std::atomic<int> socket{-1}; // for a look from the cue path
    std::atomic<bool> stop{false};
    std::atomic<bool> dead{false};
};

enum class Link {
    Closed,  // never opened, or closed while quiet: the next cue opens it
    Opening, // the keeper is trying
    Ready,
    Closing, // quiet long enough; the keeper is closing it
    Absent,  // the last attempt failed; tried again once the signs change
};

// The keeper thread alone calls into SDL's audio, but for the status a cue reads
// under `lock` while the link is Ready.
struct Device {
    std::mutex lock;
    std::condition_variable work;    // something for the keeper to do
    std::condition_variable settled; // an attempt to open has ended
    Link link = Link::Closed;
    bool keeperRunning = false;
    bool freshWanted = false;    // the old device was lost: start SDL's audio again
    std::uint64_t requested = 0; // attempts asked for by cues
    std::uint64_t serving = 0;   // the request the keeper is working on
    std::uint64_t served = 0;    // the last request whose attempt has ended
    Clock::time_point attemptStarted;
    SignWatch signs;   // read under `lock`
    Signs openSigns;   // when the device was opened
    Signs failedSigns; // when the last attempt failed
    SDL_AudioDeviceID id = 0;
    PulseOutput pulse;
    bool onPulse = false; // the open device is our own client's stream, not SDL's
    bool initialised = false;
    bool everOpened = false;
    bool keepOpen = false; // a driver whose every open starts its output again
    int wantedBufferFrames = DefaultBufferFrames;
    DeviceFormat format;
    Mixer mixer;
};

// Never destroyed: the audio thread may still run while the process ends.
Device& TheDevice() {
    static Device* device = [] {
        auto* made = new Device;
        // A child forked while the audio thread fills a buffer must not find the mixer
        // locked by a thread it does not have.
        pthread_atfork([] { TheDevice().mixer.lock.lock(); },
                       [] { TheDevice().mixer.lock.unlock(); },
                       [] { TheDevice().mixer.lock.unlock(); });
        return made;
    }();
    return *device;
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Silent(const Mixer& mixer) {
    return mixer.playing.sound == nullptr && mixer.fading.sound == nullptr;
}

// Under `mixer.lock`, once for each request for samples: asked for more, the device has
// taken what held a cue's last frames.
void Account(Mixer& mixer) {
    ++mixer.callbacks;
    if (mixer.endedCue != mixer.playedOutCue && mixer.callbacks > mixer.endedInCallback) {
        mixer.playedOutCue = mixer.endedCue;
        mixer.progress.notify_all();
    }
}

// Under `mixer.lock`: the next `frames` of the current cue, with the cut-off one fading
// away beneath it, silence where nothing sounds.
void Mix(Mixer& mixer, std::int16_t* out, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(mixer.channels);
    std::memset(out, 0, frames * channels * sizeof(std::int16_t));

    Voice& voice = mixer.playing;
    if (voice.sound != nullptr) {
        if (voice.frame == 0) {
            mixer.firstFrameNs = NowNs();
        }
        const std::size_t count = std::min(frames, voice.sound->frames - voice.frame);
        std::memcpy(out, voice.sound->samples.data() + voice.frame * channels,
                    count * channels * sizeof(std::int16_t));
        voice.frame += count;
        if (voice.frame == voice.sound->frames) {
            mixer.endedCue = voice.cue;
            mixer.endedInCallback = mixer.callbacks;
            voice.sound = nullptr;
        }
    }

    Voice& fading = mixer.fading;
    if (fading.sound != nullptr) {
        const std::size_t count =
            std::min({frames, fading.sound->frames - fading.frame, mixer.fadeLeft});
        for (std::size_t f = 0; f < count; ++f) {
            const double gain =
                static_cast<double>(mixer.fadeLeft - f) / static_cast<double>(mixer.fadeFrames + 1);
            for (std::size_t c = 0; c < channels; ++c) {
                std::int16_t& sample = out[f * channels + c];
                const double mixed =
                    sample + gain * fading.sound->samples[(fading.frame + f) * channels + c];
                sample = static_cast<std::int16_t>(std::clamp(mixed, -32768.0, 32767.0));
            }
        }
        fading.frame += count;
        mixer.fadeLeft -= count;
        if (mixer.fadeLeft == 0 || fading.frame == fading.sound->frames) {
            fading.sound = nullptr;
        }
    }
}

// SDL's callback.
void Fill(void* userdata, Uint8* stream, int length) {
    Mixer& mixer = *static_cast<Mixer*>(userdata);
    std::unique_lock lock(mixer.lock);
    Account(mixer);
    // Nothing sounds: hold the audio thread here rather than let it wake for every
    // buffer of silence. The server's stream simply runs dry meanwhile.
    mixer.silentCallbacks = Silent(mixer) ? mixer.silentCallbacks + 1 : 0;
    while (Silent(mixer) && mixer.silentCallbacks > SilenceBeforeRest && !mixer.closing) {
        if (!mixer.resting) {
            mixer.resting = true;
            mixer.quietSince = Clock::now();
        }
        mixer.wake.wait(lock);
    }
    mixer.resting = false;
    if (!Silent(mixer)) {
        mixer.silentCallbacks = 0;
    }
    const auto channels = static_cast<std::size_t>(mixer.channels);
    Mix(mixer, reinterpret_cast<std::int16_t*>(stream),
        static_cast<std::size_t>(length) / (sizeof(std::int16_t) * channels));
}

void NoLog(void*, int, SDL_LogPriority, const char*) {}

// What no device will ever play is dropped, and whoever waits for it is let go.
void DropCues(Mixer& mixer, bool begunOnly) {
    const std::lock_guard lock(mixer.lock);
    if (mixer.playing.sound != nullptr && (!begunOnly || mixer.playing.frame > 0)) {
        mixer.endedCue = mixer.playedOutCue = mixer.playing.cue;
        mixer.playing = {};
    }
    if (!begunOnly || mixer.fading.frame > 0) {
        mixer.fading = {};
    }
    mixer.progress.notify_all();
}

// --- Our own client's stream -------------------------------------------------

// Beyond the time its samples take and the sink's latency, how long the stream runs on
// after a cue before it is corked: a game's next cue nearly always comes sooner, and a
// server slowed by a busy machine still plays the cue out.
constexpr auto CorkMargin = std::chrono::milliseconds(500);
// What the server may hold: longer than any cue of the game, so that a cue is handed over
// whole when it starts and a thread starved by a busy machine cannot make it break up.
constexpr int QueueSeconds = 2;
// Beyond what a cut-off cue is thought to have left queued, the silence written over it:
// the server may have begun reading it a period later than it was written.
constexpr auto ReplaceMargin = std::chrono::milliseconds(30);
// Beyond the server's latency, how long a cue's silence runs on, and the most it may.
constexpr auto TickMargin = std::chrono::milliseconds(50);
// Silence ahead of a cue written over a quiet queue: longer than a resampler looks ahead.
constexpr std::size_t LeadFrames = 64;
// While a synchronous cue waits, how soon and how late the server is asked where it reads
// (often enough that the wait sees the device still taking samples).
constexpr auto QueryLeast = std::chrono::milliseconds(5);
constexpr auto QueryMost = std::chrono::milliseconds(200);
constexpr auto MostPadding = std::chrono::milliseconds(200);
// An attempt to reach a server that is there but slow ends by then, whoever waits.
constexpr auto PulseOpenLimit = std::chrono::milliseconds(1500);

// SDL's choice of driver stands when one other than the server's is asked for.
bool PulseWanted() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    return driver == nullptr || driver[0] == '\0' || std::strcmp(driver, "pulseaudio") == 0;
}

std::chrono::nanoseconds Duration(std::size_t bytes, std::size_t bytesPerSecond) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 1'000'000'000 /
                                    static_cast<std::int64_t>(bytesPerSecond));
}

// Frames of `voice` still to be heard, of at most `limit`.
std::size_t Left(const Voice& voice, std::size_t limit) {
    return voice.sound == nullptr ? 0 : std::min(voice.sound->frames - voice.frame, limit);
}

// Under `out.lock`: writes what sounds, nothing else. A cue's first frames (and the
// uncork) go the moment it starts, its rest as the server asks; a cue that cuts another
// off is written over the queue. Once quiet long enough the stream is corked. False once
// the connection is dead.
bool Feed(PulseOutput& out, Mixer& mixer, const pulse::Events& events, Clock::time_point now) {
    pulse::Client& client = out.client;
    StreamState& st = out.state;
    const DeviceFormat& format = out.format;
    st.credit = std::min(st.target, st.credit + static_cast<std::size_t>(events.requestedBytes));
    std::unique_lock lock(mixer.lock);
    if (events.requests > 0 || events.underflows > 0 || events.position) {
        ++mixer.callbacks; // the server still takes what it is given
    }
    if (events.position && st.endCue != 0 &&
        events.readIndex >= events.writeIndex - static_cast<std::int64_t>(st.writtenAfterEnd)) {
        // The server has read past the cue's last frame: it has taken the cue whole.
        if (mixer.endedCue == st.endCue && mixer.playedOutCue != st.endCue) {
            mixer.playedOutCue = st.endCue;
            mixer.progress.notify_all();
        }
        st.endCue = 0;
    }
    const bool newCue = mixer.lastCue != st.seenCue && mixer.playing.sound != nullptr;
    st.seenCue = mixer.lastCue;
    bool replace = false;
    std::size_t lead = 0;          // frames of silence ahead of the cue
    std::size_t cover = 0;         // the least a replacing write spans, in bytes
    Clock::time_point keptUntil{}; // where the queue ended before it was written over
    if (newCue && !st.queueEmpty) {
        // Cut what is queued. The cut-off cue fades from about where it is heard, as the
        // time since it was written tells.
        const auto ahead = std::max(st.lastSoundEnds - now, Clock::duration::zero());
        const std::size_t queued = std::min(
            st.lastEnd, static_cast<std::size_t>(
                            std::chrono::duration_cast<std::chrono::microseconds>(ahead).count() *
                            format.frequency / 1'000'000));
        if (st.lastSound != nullptr && st.lastEnd - queued < st.lastSound->frames) {
            mixer.fading = Voice{st.lastSound, st.lastEnd - queued, 0};
            mixer.fadeLeft = mixer.fadeFrames;
        }
        // Written over from where the server reads, the queue is cut in the same packet as
        // the cue starts, with no round trip; silence spans whatever else it may still
        // hold that sounds (what it holds of our silence may stay).
        replace = true;
        // Where nothing sounds any more, the cue starts a moment after the read index:
        // a server that resamples has already read a few frames ahead, and they are
        // silence either way.
        lead = mixer.fading.sound == nullptr ? LeadFrames : 0;
        const auto held = std::max(st.soundUntil + ReplaceMargin - now, Clock::duration::zero());
        cover = static_cast<std::size_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(held).count() *
                    format.frequency / 1'000'000) *
                st.frameBytes;
        st.credit = st.target;
        keptUntil = st.playsUntil;
        st.playsUntil = now;
        st.endCue = 0; // cut off: nobody waits for it any more
    }
    const std::size_t room = st.credit / st.frameBytes;
    const std::size_t frames =
        std::max(Left(mixer.playing, room), Left(mixer.fading, std::min(room, mixer.fadeLeft)));
    if (frames > 0 && (newCue || events.requests > 0 || st.corked)) {
        const Sound* sound = mixer.playing.sound;
        const bool first = sound != nullptr && mixer.playing.frame == 0;
        const std::uint64_t playingCue = mixer.playing.cue;
        const std::size_t cueFrames = Left(mixer.playing, room);
        const bool cueEnds = sound != nullptr && mixer.playing.frame + cueFrames == sound->frames;
        const auto channels = static_cast<std::size_t>(format.channels);
        const std::size_t samples = (lead + frames) * channels;
        st.buffer.resize(std::max(st.buffer.size(), samples));
        std::fill_n(st.buffer.data(), lead * channels, std::int16_t{0});
        Mix(mixer, st.buffer.data() + lead * channels, frames);
        if (sound != nullptr) {
            st.lastSound = sound;
            st.lastEnd = mixer.playing.sound != nullptr ? mixer.playing.frame : sound->frames;
        }
        const bool over = Silent(mixer);
        mixer.resting = false;
        const std::uint64_t cue = mixer.lastCue;
        lock.unlock();
        const std::size_t sounding = (lead + frames) * st.frameBytes;
        const std::size_t bytes = std::max(sounding + (over ? st.padding : 0), replace ? cover : 0);
        st.buffer.resize(std::max(st.buffer.size(), bytes / sizeof(std::int16_t)));
        std::memset(st.buffer.data() + samples, 0, bytes - sounding);
        bool alive =
            client.Write({reinterpret_cast<const std::uint8_t*>(st.buffer.data()), bytes}, replace);
        if (alive && st.corked) {
            alive = client.Cork(false);
            st.corked = false;
        }
        if (first) {
            // Handed over: written, and the stream running.
            const std::lock_guard relock(mixer.lock);
            if (mixer.lastCue == cue) {
                mixer.firstFrameNs = NowNs();
            }
        }
        if (cueEnds) {
            st.endCue = playingCue;
            st.writtenAfterEnd = bytes - (lead + cueFrames) * st.frameBytes;
        } else if (st.endCue != 0) {
            st.writtenAfterEnd += bytes;
        }
        st.credit -= std::min(st.credit, bytes);
        st.queueEmpty = false;
        const auto from = std::max(st.playsUntil, now);
        st.soundUntil = from + Duration(sounding, st.bytesPerSecond);
        if (sound != nullptr) {
            st.lastSoundEnds = st.soundUntil;
        }
        st.playsUntil = std::max(from + Duration(bytes, st.bytesPerSecond), keptUntil);
        st.corkAt = over ? st.playsUntil + st.tail : Never;
        return alive;
    }
    if (!st.corked && Silent(mixer) && st.corkAt == Never) {
        st.corkAt = st.playsUntil + st.tail; // cut off to nothing, or dropped
    }
    if (!st.corked && Silent(mixer) && now >= st.corkAt) {
        // Quiet: a corked stream holds no server at its shortest cycle, and whatever is
        // left in it is dropped, so the next cue starts on an empty queue.
        mixer.resting = true;
        mixer.quietSince = now;
        if (st.endCue != 0 && mixer.endedCue == st.endCue) {
            mixer.playedOutCue = st.endCue; // whatever is left is dropped with the queue
            mixer.progress.notify_all();
        }
        st.endCue = 0;
        lock.unlock();
        st.corked = true;
        st.credit = st.target;
        st.queueEmpty = true;
        st.corkAt = Never;
        return client.Cork(true) && client.Flush();
    }
    return !client.Dead();
}

// The stream's thread.
void Serve(PulseOutput& out, Mixer& mixer) {
    short seen = 0;
    bool firstRound = true;
    for (;;) {
        pollfd fds[2] = {};
        int timeout = -1;
        {
            const std::lock_guard lock(out.lock);
            if (out.stop.load()) {
                return;
            }
            pulse::Events events;
            bool alive = !out.client.Dead();
            // The first round also takes what came with the stream's creation.
            if (alive && (firstRound || (seen & (POLLIN | POLLHUP | POLLERR)) != 0)) {
                alive = out.client.Read(events);
            }
            if (alive && (seen & POLLOUT) != 0) {
                alive = out.client.SendPending();
            }
            firstRound = false;
            alive = alive && Feed(out, mixer, events, Clock::now());
            if (!alive) {
                break;
            }
            // A synchronous cue waits: ask the server where it reads, about when the cue's
            // end should be read, and at least every so often meanwhile.
            StreamState& st = out.state;
            const auto now = Clock::now();
            bool waited = false;
            {
                const std::lock_guard mixing(mixer.lock);
                waited = st.endCue != 0 && mixer.waitingFor == st.endCue;
            }
            if (!waited) {
                st.nextQuery = Never;
            } else if (st.nextQuery == Never || now >= st.nextQuery) {
                if (!out.client.QueryPosition()) {
                    break;
                }
                const auto left = std::max(st.soundUntil - now, Clock::duration::zero());
                st.nextQuery = now + std::clamp<Clock::duration>(left, QueryLeast, QueryMost);
            }
            fds[0] = {out.client.Descriptor(),
                      static_cast<short>(POLLIN | (out.client.Pending() ? POLLOUT : 0)), 0};
            fds[1] = {out.wake.load(), POLLIN, 0};
            const auto wakeAt = std::min(st.corkAt, st.nextQuery);
            st.sleepingUntil = wakeAt;
            if (wakeAt != Never) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now);
                timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
            }
        }
        const int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            (void)!read(fds[1].fd, &count, sizeof count);
        }
        seen = ready > 0 ? fds[0].revents : 0;
    }
    // The connection is lost: nothing waits for what will never play.
    out.dead = true;
    DropCues(mixer, false);
}

void WakeStream(const PulseOutput& out) {
    const std::uint64_t one = 1;
    (void)!write(out.wake.load(), &one, sizeof one);
}

// On the cue's thread, at once: the socket is never waited for here; what it does not
// take at once is left for the stream's thread.
void StartOnStream(PulseOutput& out, Mixer& mixer) {
    const std::lock_guard lock(out.lock);
    if (!out.active || out.client.Dead()) {
        return;
    }
    const Clock::time_point wakesAt = out.state.sleepingUntil;
    if (!Feed(out, mixer, {}, Clock::now()) || out.client.Pending() || out.state.corkAt < wakesAt) {
        WakeStream(out);
    }
}

// Connects to the server and starts the stream's thread. NoServer when there is none to
// be had, so that SDL may look for a card instead.
pulse::Opened OpenPulse(Device& device) {
    const auto place = pulse::FindPlace();
    if (!place) {
        return pulse::Opened::NoServer;
    }
    const bool known = device.everOpened;
    const DeviceFormat format =
        known ? device.format : DeviceFormat{44100, 2, device.wantedBufferFrames};
    const auto frameBytes = static_cast<std::uint32_t>(2 * format.channels);
    const auto bufferBytes = static_cast<std::uint32_t>(format.bufferFrames) * frameBytes;
    // A cue starts on a flushed queue, so the queue's length costs no latency; the server
    // asks for more two buffers at a time, about twenty times a second while a cue sounds.
    const pulse::StreamFormat wanted{
        format.frequency, format.channels,
        static_cast<std::uint32_t>(QueueSeconds * format.frequency) * frameBytes, 8 * bufferBytes};
    PulseOutput& out = device.pulse;
    const pulse::Opened opened = out.client.Open(*place, wanted, Clock::now() + PulseOpenLimit);
    if (opened != pulse::Opened::Ready) {
        return opened;
    }
    if (out.wake < 0) {
        out.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    if (out.wake < 0) {
        out.client.Close();
        return pulse::Opened::Failed;
    }
    device.format = format;
    {
        const std::lock_guard lock(device.mixer.lock);
        device.mixer.channels = format.channels;
        device.mixer.fadeFrames =
            static_cast<std::size_t>(format.frequency * FadeMilliseconds / 1000);
    }
    out.stop = false;
    out.dead = false;
    {
        const std::lock_guard lock(out.lock);
        StreamState& st = out.state;
        st = StreamState{};
        out.format = format;
        st.frameBytes = frameBytes;
        st.target = out.client.TargetBytes();
        st.bytesPerSecond = frameBytes * static_cast<std::size_t>(format.frequency);
        // The silence after a cue outlasts the server's read-ahead and a fast tick: a
        // server that plays whole periods plays the cue's last short one, and one that
        // never runs dry between a game's cues does not tell us each time it starts again.
        const auto paddingTime = std::clamp<std::chrono::microseconds>(
            out.client.SinkLatency() + TickMargin, std::chrono::microseconds(0), MostPadding);
        st.padding = std::max<std::size_t>(static_cast<std::size_t>(format.bufferFrames),
                                           static_cast<std::size_t>(paddingTime.count() *
                                                                    format.frequency / 1'000'000)) *
                     frameBytes;
        st.tail = out.client.SinkLatency() + CorkMargin;
        st.credit = out.client.FirstRequest();
        st.playsUntil = st.soundUntil = st.lastSoundEnds = Clock::now();
        Mixer& mixer = device.mixer;
        const std::lock_guard mixing(mixer.lock);
        // A cue that waited for the stream plays; anything older is over.
        st.seenCue = mixer.playing.sound != nullptr && mixer.playing.frame == 0 ? mixer.lastCue - 1
                                                                                : mixer.lastCue;
        mixer.resting = true;
        mixer.quietSince = Clock::now();
        out.active = true;
    }
    try {
        out.thread = std::thread([&out, &device] { Serve(out, device.mixer); });
    } catch (const std::system_error&) {
        const std::lock_guard lock(out.lock);
        out.active = false;
        out.client.Close();
        return pulse::Opened::Failed;
    }
    out.socket = out.client.Descriptor();
    return pulse::Opened::Ready;
}

void ClosePulse(PulseOutput& out) {
    {
        const std::lock_guard lock(out.lock);
        out.active = false;
        out.stop = true;
    }
    WakeStream(out);
    if (out.thread.joinable()) {
        out.thread.join();
    }
    out.socket = -1;
    const std::lock_guard lock(out.lock);
    out.client.Close();
}

// Gone, as the stream's thread found, or as the socket says before the thread has looked.
bool PulseLost(const PulseOutput& out) {
    if (out.dead.load()) {
        return true;
    }
    pollfd p{out.socket.load(), POLLRDHUP, 0};
    return p.fd < 0 || (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0);
}

// Opens the device; the first one that opens fixes the format, so the sounds already
// decoded for it stay right for every later one (SDL converts if a server wants another).
// With `fresh`, SDL's audio starts again: the driver and its server connection may be dead.
bool Open(Device& device, bool fresh) {
    if (PulseWanted()) {
        switch (OpenPulse(device)) {
        case pulse::Opened::Ready:
            device.onPulse = true;
            // Corked while quiet, never closed for it.
            device.keepOpen = true;
            return true;
        case pulse::Opened::Failed:
            return false;
        case pulse::Opened::NoServer:
            break;
        }
    }
    device.onPulse = false;
    if (Sdl() == nullptr) {
        return false;
    }
    Sdl()->LogSetOutputFunction(NoLog, nullptr);
    // SDL would otherwise take over Ctrl+C and turn it into an event nobody reads.
    Sdl()->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Sdl()->SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Coilrun");
    Sdl()->SetHint(SDL_HINT_WAVE_TRUNCATION, "strict");

    if (fresh && device.initialised) {
        Sdl()->QuitSubSystem(SDL_INIT_AUDIO);
        device.initialised = false;
    }
    if (!device.initialised) {
        if (Sdl()->InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return false;
        }
        device.initialised = true;
    }
    const bool known = device.everOpened;
    SDL_AudioSpec wanted{};
    wanted.freq = known ? device.format.frequency : 44100;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(known ? device.format.channels : 2);
    wanted.samples =
        static_cast<Uint16>(known ? device.format.bufferFrames : device.wantedBufferFrames);
    wanted.callback = Fill;
    wanted.userdata = &device.mixer;
    SDL_AudioSpec obtained{};
    const int changes =
        known ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE;
    device.id = Sdl()->OpenAudioDevice(nullptr, 0, &wanted, &obtained, changes);
    if (device.id == 0) {
        Sdl()->QuitSubSystem(SDL_INIT_AUDIO);
        device.initialised = false;
        return false;
    }
    if (!known) {
        device.format = {obtained.freq, obtained.channels, obtained.samples};
    }
    const char* driver = Sdl()->GetCurrentAudioDriver();
    device.keepOpen = driver != nullptr && std::strcmp(driver, "disk") == 0;
    {
        const std::lock_guard lock(device.mixer.lock);
        device.mixer.channels = device.format.channels;
        device.mixer.fadeFrames =
            static_cast<std::size_t>(device.format.frequency * FadeMilliseconds / 1000);
        device.mixer.silentCallbacks = 0;
    }
    Sdl()->PauseAudioDevice(device.id, 0);
    return true;
}

// Lets go of the device. A cue not yet begun stays for the next one.
void Close(Device& device) {
    Mixer& mixer = device.mixer;
    if (device.onPulse) {
        ClosePulse(device.pulse);
        device.onPulse = false;
        {
            const std::lock_guard lock(mixer.lock);
            mixer.resting = false;
        }
        DropCues(mixer, true);
        return;
    }
    if (device.id == 0) {
        return;
    }
    {
        const std::lock_guard lock(mixer.lock);
        mixer.closing = true;
    }
    mixer.wake.notify_all();
    Sdl()->CloseAudioDevice(device.id);
    device.id = 0;
    {
        const std::lock_guard lock(mixer.lock);
        mixer.closing = false;
        mixer.resting = false;
    }
    DropCues(mixer, true);
}

bool QuietLongEnough(Mixer& mixer, Clock::time_point now, Clock::time_point& until) {
    const std::lock_guard lock(mixer.lock);
    if (!mixer.resting || !Silent(mixer)) {
        until = now + QuietBeforeClose;
        return false;
    }
    until = mixer.quietSince + QuietBeforeClose;
    return now >= until;
}

// The keeper: opens the device when a cue wants it, closes it once quiet, and sleeps
// on `work` otherwise, with no timer while the device is closed.
void Keep(Device& device) {
    std::unique_lock lock(device.lock);
    for (;;) {
        if (device.requested != device.served) {
            const bool fresh = device.freshWanted || !device.everOpened ||
                               device.link == Link::Absent || device.link == Link::Ready;
            device.freshWanted = false;
            device.serving = device.requested;
            device.link = Link::Opening;
            device.attemptStarted = Clock::now();
            lock.unlock();
            Close(device);
            const bool opened = Open(device, fresh);
            if (!opened) {
                DropCues(device.mixer, false);
            }
            lock.lock();
            const Signs& signs = device.signs.Current();
            device.served = device.serving;
            if (opened) {
                device.link = Link::Ready;
                device.everOpened = true;
                device.openSigns = signs;
            } else {
                device.link = Link::Absent;
                device.failedSigns = signs;
            }
            device.settled.notify_all();
            continue;
        }
        if (device.link == Link::Ready && !device.keepOpen) {
            Clock::time_point until;
            if (QuietLongEnough(device.mixer, Clock::now(), until)) {
                device.link = Link::Closing;
                lock.unlock();
                Close(device);
                lock.lock();
                device.link = Link::Closed;
                continue;
            }
            device.work.wait_until(lock, until);
            continue;
        }
        device.work.wait(lock);
    }
}

// Under `device.lock`. False when no thread can be had: then this cue stays silent.
bool KeeperStarted(Device& device) {
    if (!device.keeperRunning) {
        try {
            std::thread([&device] { Keep(device); }).detach();
            device.keeperRunning = true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    return true;
}

bool Lost(const Device& device) {
    if (device.onPulse) {
        return PulseLost(device.pulse);
    }
    return Sdl()->GetAudioDeviceStatus(device.id) == SDL_AUDIO_STOPPED;
}

// Under `device.lock`: the attempt that will settle the device, asking for one unless
// the keeper is on it already.
std::uint64_t AskForOpen(Device& device, bool fresh) {
    if (device.link == Link::Opening && !fresh) {
        return device.serving;
    }
    device.freshWanted = device.freshWanted || fresh;
    device.work.notify_one();
    return ++device.requested;
}

bool Pending(const Device& device) {
    return device.requested != device.served;
}

} // namespace

bool DeviceReady(bool mayWait) {
    Device& device = TheDevice();
    std::unique_lock lock(device.lock);
    if (!KeeperStarted(device)) {
        return false;
    }
    // The very first cue waits for the first look at the device; every later one
    // waits only where a server or a card is to be had.
    const bool first = device.served == 0;
    std::uint64_t attempt = 0;
    switch (device.link) {
    case Link::Ready:
        if (Pending(device)) {
            attempt = device.requested;
        } else if (Lost(device) || device.signs.Current() != device.openSigns) {
            // Gone, or its server started again since: never hand a cue to a dead stream.
            attempt = AskForOpen(device, true);
        }
        break;
    case Link::Closed:
    case Link::Closing:
    case Link::Opening:
        // A server started again while the device was closed: start SDL's audio afresh.
        attempt = Pending(device) ? device.requested
                                  : AskForOpen(device, device.signs.Current() != device.openSigns);
        break;
    case Link::Absent:
        if (Pending(device)) {
            attempt = device.requested;
        } else if (device.signs.Current() == device.failedSigns) {
            return false; // nothing has come since the last attempt: no cost, no wait
        } else {
            attempt = AskForOpen(device, true);
        }
        break;
    }
    if (attempt != 0 && (mayWait || first)) {
        // A server that connects but never answers holds up one cue at most, briefly.
        const bool underWay = device.link == Link::Opening && device.serving >= attempt;
        const auto limit = (underWay ? device.attemptStarted : Clock::now()) + OpenWaitLimit;
        device.settled.wait_until(lock, limit, [&] { return device.served >= attempt; });
    }
    if (device.link == Link::Ready && !Pending(device)) {
        return true;
    }
    // An asynchronous cue waits in the mixer for the device the keeper is opening.
    return !mayWait && Pending(device);
}

bool DeviceOpened() {
    Device& device = TheDevice();
    std::unique_lock lock(device.lock);
    if (device.requested == 0 && KeeperStarted(device)) {
        const std::uint64_t attempt = AskForOpen(device, false);
        device.settled.wait_for(lock, OpenWaitLimit, [&] { return device.served >= attempt; });
    }
    if (!device.everOpened || device.link == Link::Absent) {
        return false;
    }
    return device.link != Link::Ready || !Lost(device);
}

std::uint64_t OpenAttempts() {
    Device& device = TheDevice();
    const std::lock_guard lock(device.lock);
    return device.served;
}

bool StreamOpen() {
    Device& device = TheDevice();
    const std::lock_guard lock(device.lock);
    return device.link == Link::Ready || device.link == Link::Closing;
}

void SetBufferFrames(int frames) {
    Device& device = TheDevice();
    const std::lock_guard lock(device.lock);
    device.wantedBufferFrames = frames;
}

DeviceFormat Format() {
    return TheDevice().format;
}

std::uint64_t StartCue(const Sound& sound) {
    Mixer& mixer = TheDevice().mixer;
    std::uint64_t cue = 0;
    {
        const std::lock_guard lock(mixer.lock);
        if (mixer.playing.sound != nullptr) {
            mixer.fading = mixer.playing;
            mixer.fadeLeft = mixer.fadeFrames;
        }
        cue = ++mixer.lastCue;
        mixer.playing = Voice{&sound, 0, cue};
        mixer.firstFrameNs = 0;
    }
    mixer.wake.notify_all();
    StartOnStream(TheDevice().pulse, mixer);
    return cue;
}

void WaitForCue(std::uint64_t cue) {
    Mixer& mixer = TheDevice().mixer;
    std::unique_lock lock(mixer.lock);
    mixer.waitingFor = cue;
    WakeStream(TheDevice().pulse); // on a server, its thread asks where the server reads
    const auto over = [&] { return mixer.playedOutCue == cue || mixer.lastCue != cue; };
    std::uint64_t seen = mixer.callbacks;
    while (!mixer.progress.wait_for(lock, StallLimit, over)) {
        if (mixer.callbacks == seen) {
            return; // the device takes no more samples
        }
        seen = mixer.callbacks;
    }
}

bool Resting() {
    Device& device = TheDevice();
    {
        const std::lock_guard lock(device.lock);
        if (device.link == Link::Closed && !Pending(device)) {
            return true;
        }
    }
    Mixer& mixer = device.mixer;
    const std::lock_guard lock(mixer.lock);
    // A cue just started has not woken the thread yet.
    return mixer.resting && Silent(mixer);
}

std::int64_t LatestCueFirstFrameNs() {
    Mixer& mixer = TheDevice().mixer;
    const std::lock_guard lock(mixer.lock);
    return mixer.firstFrameNs;
}

} // namespace winmm
