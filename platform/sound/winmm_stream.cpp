#include "platform/sound/winmm_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace winmm {
namespace {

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
// A cue written over the queue starts this far past the read index: a resampler looks a
// few frames ahead, and PipeWire's front end may have taken a whole graph cycle (512
// frames where any client asks for 10 to 20 ms) past the read index it reports.
constexpr std::size_t LeadFrames = 64;
constexpr auto LeadCycle = std::chrono::milliseconds(12);
// While a synchronous cue waits, how soon and how late the server is asked where it reads
// (often enough that the wait sees the device still taking samples).
constexpr auto QueryLeast = std::chrono::milliseconds(5);
constexpr auto QueryMost = std::chrono::milliseconds(200);
constexpr auto MostPadding = std::chrono::milliseconds(200);
// An attempt to reach a server that is there but slow ends by then, whoever waits.
constexpr auto PulseOpenLimit = std::chrono::milliseconds(1500);

std::chrono::nanoseconds Duration(std::size_t bytes, std::size_t bytesPerSecond) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 1'000'000'000 /
                                    static_cast<std::int64_t>(bytesPerSecond));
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
        // The cue starts a moment after the read index, behind the cut-off cue's fade
        // and silence: a server that had already taken some of that loses none of the
        // cue.
        lead = st.lead;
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
        Fade(mixer, st.buffer.data(), lead);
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

} // namespace

bool PulseWanted() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    return driver == nullptr || driver[0] == '\0' || std::strcmp(driver, "pulseaudio") == 0;
}

void WakeStream(const PulseOutput& out) {
    const std::uint64_t one = 1;
    (void)!write(out.wake.load(), &one, sizeof one);
}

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

pulse::Opened OpenPulse(PulseOutput& out, Mixer& mixer, const DeviceFormat& format) {
    const auto place = pulse::FindPlace();
    if (!place) {
        return pulse::Opened::NoServer;
    }
    const auto frameBytes = static_cast<std::uint32_t>(2 * format.channels);
    const auto bufferBytes = static_cast<std::uint32_t>(format.bufferFrames) * frameBytes;
    // A cue starts on a flushed queue, so the queue's length costs no latency; the server
    // asks for more two buffers at a time, about twenty times a second while a cue sounds.
    const pulse::StreamFormat wanted{
        format.frequency, format.channels,
        static_cast<std::uint32_t>(QueueSeconds * format.frequency) * frameBytes, 8 * bufferBytes};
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
    {
        const std::lock_guard lock(mixer.lock);
        SetFormat(mixer, format);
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
        st.lead = LeadFrames + static_cast<std::size_t>(format.frequency) *
                                   static_cast<std::size_t>(LeadCycle.count()) / 1000;
        st.credit = out.client.FirstRequest();
        st.playsUntil = st.soundUntil = st.lastSoundEnds = Clock::now();
        const std::lock_guard mixing(mixer.lock);
        // A cue that waited for the stream plays; anything older is over.
        st.seenCue = mixer.playing.sound != nullptr && mixer.playing.frame == 0 ? mixer.lastCue - 1
                                                                                : mixer.lastCue;
        mixer.resting = true;
        mixer.quietSince = Clock::now();
        out.active = true;
    }
    try {
        out.thread = std::thread([&out, &mixer] { Serve(out, mixer); });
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

bool PulseLost(const PulseOutput& out) {
    if (out.dead.load()) {
        return true;
    }
    pollfd p{out.socket.load(), POLLRDHUP, 0};
    return p.fd < 0 || (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0);
}

} // namespace winmm
