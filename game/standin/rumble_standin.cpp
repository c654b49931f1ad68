// STAND-IN for the game module's rumble suspension, which the host's audio device calls when it
// pauses or reopens (declared in host/audio/host_audio.h); the game module replaces this file and keeps
// the name.
void DorvakRumbleSuspend(int) {}
