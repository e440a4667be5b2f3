// Offline speech for the reference kernel: espeak-ng speaks, and a grammar-constrained
// pocketsphinx recogniser hears the application's own phrases. The recogniser is a test
// instrument, not dictation: it can only ever answer with words of its grammar, and /health says
// so. Both run as child processes with argument vectors, text on stdin, never through a shell.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "k27/json_util.h"

namespace k27 {

// "es" and "en" only; anything else is refused by the routes.
bool speech_language(std::string_view lang);

struct SpeechCallbacks {
  // Each piece of the WAV as espeak-ng writes it (its header carries placeholder sizes).
  std::function<void(std::string_view chunk)> on_chunk;
  // Once: empty on success, else what went wrong (for the kernel's log, not the client).
  std::function<void(std::optional<std::string> error)> on_end;
};

// Starts speaking `text` in `lang`; the returned handle stops it (the client went away).
class SpeechJob;
std::shared_ptr<SpeechJob> synthesise(const std::string& lang, const std::string& text, SpeechCallbacks callbacks);
void cancel(const std::shared_ptr<SpeechJob>& job);

// Frames of PCM in a RIFF/WAVE body: 0 for an empty recording; empty when it is not a WAV.
std::optional<size_t> wav_data_bytes(std::string_view wav);

struct Transcript {
  bool ok = false;
  std::string text;          // trimmed; empty when nothing of the grammar was heard
  std::string error;         // otherwise, for the kernel's log
  bool unreadable = false;   // the audio itself could not be read
  static Transcript heard(std::string text) { return {true, std::move(text), {}, false}; }
  static Transcript failed(std::string error, bool unreadable = false) { return {false, {}, std::move(error), unreadable}; }
};

// Any WAV in, the transcript out. `work_dir` holds the grammar and the temporary files.
void transcribe(const std::string& wav, const std::string& lang, const std::string& work_dir,
                std::function<void(Transcript)> done);

// What /health reports about speech, honestly.
Json speech_health();

}  // namespace k27
