// The pieces sndPlaySoundA is built from; nothing outside platform/winmm*.cpp uses them but
// the fuzz target of the WAV judgement.
// SDL stays in the .cpp files, so this header carries none of its types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace winmm {

// What the device plays: signed 16-bit samples, interleaved.
struct DeviceFormat {
    int frequency = 0;
    int channels = 0;
    int bufferFrames = 0;
};

// A sound already in the device's format, ready to be copied out as it is.
struct Sound {
    std::vector<std::int16_t> samples;
    std::size_t frames = 0;
};

// --- The device (winmm_device.cpp) -----------------------------------------

// The cue path: true when a cue may be started. The first call waits for the first look
// at the device. Later, a device that was lost, or whose server has started again, is
// opened afresh before the cue is handed over; one closed while quiet is opened again.
// With no device, nothing is tried until a sound server or a card has come (a socket or
// the card folder changed), and the call answers false at once. `mayWait` (a synchronous
// cue) waits, bounded, for an attempt under way; without it the cue waits in the mixer.
bool DeviceReady(bool mayWait);
// The same without trying again: for looking at the device only. True also while the
// device is closed for quiet.
bool DeviceOpened();
// True while the device, and its stream on a sound server, is open.
bool StreamOpen();
// How many attempts to open the device have ended.
std::uint64_t OpenAttempts();
// Frames per device buffer to ask for; only before the first open.
void SetBufferFrames(int frames);
DeviceFormat Format();

// Starts `sound` at once, cutting off whatever still sounds. The sound must outlive its
// playing. Returns the number that names this cue.
std::uint64_t StartCue(const Sound& sound);

// Returns once the device has taken the cue's last frame, or the cue was cut off, or
// the device stopped asking for samples while it waited.
void WaitForCue(std::uint64_t cue);

// True while nothing sounds and the audio thread waits for a cue.
bool Resting();

// steady_clock nanoseconds when the latest cue's first frame was handed over; 0 until then.
std::int64_t LatestCueFirstFrameNs();

// --- Decoding (winmm_decode.cpp) -------------------------------------------

// What a file may claim and still be played. Anything else is unplayable before SDL sees it,
// so neither the file's header nor SDL's arithmetic can make memory grow beyond a few times
// the larger of the file and the decoded sound.
inline constexpr int LowestRate = 1000;
inline constexpr int HighestRate = 384000;
inline constexpr int MostChannels = 8;
inline constexpr std::size_t LargestFile = std::size_t{256} << 20;
// Ten minutes of the device's format: any cue of a game, and far beyond.
inline constexpr int LongestSeconds = 600;

inline std::size_t MostFrames(const DeviceFormat& format) {
    return static_cast<std::size_t>(LongestSeconds) * static_cast<std::size_t>(format.frequency);
}

// Judges and converts the bytes of a WAV file; nothing when they are not a sound we can play.
std::optional<Sound> DecodeWav(std::span<const std::uint8_t> file, const DeviceFormat& format);

// Reads a regular file of at most LargestFile bytes and decodes it; nothing when it is
// missing, not a regular file, too large or not playable.
std::optional<Sound> DecodeFile(const char* path, const DeviceFormat& format);

// --- The built-in tone (winmm_tone.cpp) ------------------------------------

Sound DefaultTone(const DeviceFormat& format);

} // namespace winmm
