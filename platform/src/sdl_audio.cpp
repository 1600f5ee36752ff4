#include "platform/audio.h"

#include "sdl_state.h"

#include <new>

namespace platform {

struct AudioOutput::State {
    SDL_AudioDeviceID device = 0;
};

AudioOutput* AudioOutput::Open() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        RememberSdlError("Audio system");
        return nullptr;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = kRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = 4096;
    // No callback: the queue is filled from the owner's thread, so nothing
    // runs beside it on the buffers it counts.
    wanted.callback = nullptr;
    // Without allowed changes SDL converts to whatever the device plays, and
    // the queue keeps taking this format.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        RememberSdlError("Audio device");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    auto* state = new (std::nothrow) State;
    auto* output = state ? new (std::nothrow) AudioOutput(state) : nullptr;
    if (!output) {
        delete state;
        SDL_CloseAudioDevice(device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    state->device = device;
    // Until the first buffer comes the device plays silence.
    SDL_PauseAudioDevice(device, 0);
    return output;
}

AudioOutput::~AudioOutput() {
    SDL_ClearQueuedAudio(m_state->device);
    SDL_CloseAudioDevice(m_state->device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    delete m_state;
}

bool AudioOutput::Queue(const void* bytes, uint32_t count) {
    if (!bytes || count == 0) return true;
    if (SDL_QueueAudio(m_state->device, bytes, count) != 0) {
        RememberSdlError("Audio queue");
        return false;
    }
    return true;
}

uint32_t AudioOutput::GetQueuedBytes() const { return SDL_GetQueuedAudioSize(m_state->device); }

void AudioOutput::Clear() { SDL_ClearQueuedAudio(m_state->device); }

} // namespace platform
