#pragma once

// What a Linux desktop needs of its user for dictation, in the words of the texts
// that point there: the permission notes, the Permissions alert and the log lines
// after a capture that heard nothing. No per-program grant exists here: the key tap
// and the paste need the X display, the microphone and the system audio need the
// sound server.
namespace vesk::desktopAdvice {

inline constexpr const char* startInDesktopSession =
    "Start Vesk inside your desktop session (X11, or Wayland with XWayland), where DISPLAY is set.";

inline constexpr const char* startSoundServer =
    "Check that the sound server (PulseAudio or PipeWire) runs in your session, then choose the microphone in the "
    "desktop's sound settings (Settings > Sound > Input) and restart Vesk.";

inline constexpr const char* checkMicrophone =
    "Check the desktop's sound settings (Settings > Sound > Input): the right input device, not muted, its level up; "
    "and in the volume control's Recording tab, Vesk's stream not muted.";

inline constexpr const char* checkSystemAudio =
    "Vesk records what plays through the default output (its monitor): check that the audio played there, and in "
    "the volume control's Recording tab, that Vesk's system-audio stream is not muted.";

}  // namespace vesk::desktopAdvice
