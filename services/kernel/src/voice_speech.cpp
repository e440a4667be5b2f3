/*
 * Speaks and recognises speech by running child processes on the GLib main loop, so no call waits
 * for a child to finish. synthesise feeds text to espeak-ng and passes its output on piece by
 * piece until end of file and exit status are in. transcribe writes the recording to a file, has
 * sox convert it, then runs pocketsphinx_continuous with a grammar that ensure_grammar builds from
 * the phrases in lexicon. Each job is a shared_ptr that pending callbacks keep alive through hold
 * and take, and each ends through a finish method that reports at most once.
 */
#include "voice_speech.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

namespace k27 {

namespace {

// Debian's pocketsphinx-en-us: the only acoustic model there is, English. Spanish words are given
// pronunciations in its phone set below, which is good enough for a test recogniser.
constexpr const char* k_model_dir = "/usr/share/pocketsphinx/model/en-us";
// One limit for the whole chain, not for each child: the timer starts with sox and is not
// restarted, so if sox takes 5 seconds the recogniser has 25 left.
constexpr int k_child_limit_sec = 30;

// GLib callbacks carry a bare pointer, so a heap copy of the shared_ptr travels in it and keeps
// the job alive while the operation is pending. Each hold needs exactly one take: without it the
// job leaks, and a second one would free the copy twice.
template <typename T>
gpointer hold(const std::shared_ptr<T>& p) {
  return new std::shared_ptr<T>(p);
}
template <typename T>
std::shared_ptr<T> take(gpointer data) {
  auto* ref = static_cast<std::shared_ptr<T>*>(data);
  std::shared_ptr<T> p = *ref;
  delete ref;
  return p;
}

// Takes ownership: the GError is freed here and must not be used afterwards. Null is accepted and
// gives a generic text.
std::string error_text(GError* e) {
  std::string text = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

}  // namespace

bool speech_language(std::string_view lang) { return lang == "es" || lang == "en"; }

// ---- synthesis --------------------------------------------------------------------------------

class SpeechJob {
 public:
  // An owned reference, null when the program could not be started.
  GSubprocess* proc = nullptr;
  // Shared by the write, the reads and the wait, so one cancel stops whichever of them is pending.
  GCancellable* cancellable = g_cancellable_new();
  SpeechCallbacks callbacks;
  // The asynchronous write does not copy its buffer, so the text has to live in the job,
  // unchanged, until on_text_written.
  std::string text;
  // Set by finish or cancel, whichever comes first; after that no callback reaches the client.
  bool ended = false;

  ~SpeechJob() {
    if (proc) g_object_unref(proc);
    g_object_unref(cancellable);
  }

  // The flag is set and the callbacks are emptied before on_end runs, so a call back into finish
  // or cancel from there does nothing, and whatever the callbacks captured is released. The child
  // is killed only on error; on success it has already exited.
  void finish(std::optional<std::string> error) {
    if (ended) return;
    ended = true;
    if (error && proc) g_subprocess_force_exit(proc);
    auto on_end = std::move(callbacks.on_end);
    callbacks = {};
    if (on_end) on_end(std::move(error));
  }
};

namespace {

// Declared ahead because read_speech and on_speech_read start each other in turn.
void read_speech(const std::shared_ptr<SpeechJob>& job);

// The exit status decides the result: a non-zero exit or a kill by signal is an error even if all
// output was read. After a cancel, finish finds the job ended and stays silent.
void on_speech_exit(GObject* source, GAsyncResult* result, gpointer data) {
  auto job = take<SpeechJob>(data);
  GError* error = nullptr;
  if (!g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, &error)) {
    job->finish("espeak-ng: " + error_text(error));
    return;
  }
  job->finish(std::nullopt);
}

void on_speech_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto job = take<SpeechJob>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!bytes) {
    job->finish("espeak-ng output: " + error_text(error));
    return;
  }
  gsize size = 0;
  const char* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Zero bytes mean end of file, which a crashed child produces as well, so success is not
  // reported until the exit status is known.
  if (size == 0) {
    g_bytes_unref(bytes);
    g_subprocess_wait_check_async(job->proc, job->cancellable, on_speech_exit, hold(job));
    return;
  }
  // A cancel may have arrived while this read was under way. The view points into bytes, which is
  // released on the next line, so on_chunk has to copy what it wants to keep.
  if (!job->ended && job->callbacks.on_chunk) job->callbacks.on_chunk(std::string_view(chunk, size));
  g_bytes_unref(bytes);
  read_speech(job);
}

// Only one read is pending at a time, and the next starts after the last piece was handed over,
// which keeps the pieces in order. A piece is at most 16384 bytes.
void read_speech(const std::shared_ptr<SpeechJob>& job) {
  if (job->ended) return;
  g_input_stream_read_bytes_async(g_subprocess_get_stdout_pipe(job->proc), 16 * 1024, G_PRIORITY_DEFAULT,
                                  job->cancellable, on_speech_read, hold(job));
}

void on_text_written(GObject* source, GAsyncResult* result, gpointer data) {
  auto job = take<SpeechJob>(data);
  // The result is ignored because a child that stops reading early shows up in its exit status.
  g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
  // EOF on stdin is what makes espeak-ng speak the last sentence and exit.
  g_output_stream_close(G_OUTPUT_STREAM(source), nullptr, nullptr);
}

}  // namespace

// If the program cannot be started, on_end runs before this returns, so the caller's callback must
// not rely on having the handle yet.
std::shared_ptr<SpeechJob> synthesise(const std::string& lang, const std::string& text, SpeechCallbacks callbacks) {
  auto job = std::make_shared<SpeechJob>();
  job->callbacks = std::move(callbacks);
  job->text = text;
  const char* voice = lang == "en" ? "en-us" : "es";
  const char* argv[] = {"espeak-ng", "--stdout", "--stdin", "-b", "1", "-v", voice, nullptr};
  GError* error = nullptr;
  job->proc = g_subprocess_newv(argv,
                                static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                              G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                &error);
  if (!job->proc) {
    job->finish("espeak-ng: " + error_text(error));
    return job;
  }
  // Writing and reading run side by side. If the whole text had to be written first, a long one
  // could stall: the child blocks on a full output pipe and stops reading its input.
  g_output_stream_write_all_async(g_subprocess_get_stdin_pipe(job->proc), job->text.data(), job->text.size(),
                                  G_PRIORITY_DEFAULT, job->cancellable, on_text_written, hold(job));
  read_speech(job);
  return job;
}

// Does nothing for a null or ended job. ended is set before the cancellable fires, so the
// operations that then fail find finish closed and on_end is not called.
void cancel(const std::shared_ptr<SpeechJob>& job) {
  if (!job || job->ended) return;
  job->ended = true;  // the client is gone: nobody to tell
  job->callbacks = {};
  g_cancellable_cancel(job->cancellable);
  if (job->proc) g_subprocess_force_exit(job->proc);
}

// ---- recognition ------------------------------------------------------------------------------

std::optional<size_t> wav_data_bytes(std::string_view wav) {
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return std::nullopt;
  // Reads four bytes as little-endian whatever the host's byte order: 00 01 00 00 gives 256. The
  // caller makes sure that at + 3 is inside the buffer.
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(wav[at]) | static_cast<unsigned char>(wav[at + 1]) << 8 |
                                 static_cast<unsigned char>(wav[at + 2]) << 16 |
                                 static_cast<uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24);
  };
  size_t p = 12;
  // A chunk header is four bytes of name and four of size, so this condition keeps both reads
  // inside the buffer.
  while (p + 8 <= wav.size()) {
    const uint32_t size = u32(p + 4);
    // The header may claim more than is there, as when a recorder streams with a placeholder size,
    // so the bytes present set the limit. With data at offset 36 in a body of 1044 bytes, at most
    // 1000 are reported.
    if (wav.substr(p, 4) == "data") return std::min<size_t>(size, wav.size() - (p + 8));
    // RIFF pads odd chunks to an even length: a chunk of 5 bytes moves p on by 8 + 5 + 1 = 14.
    p += 8 + size + (size & 1u);
  }
  return std::nullopt;
}

namespace {

struct Lexicon {
  std::vector<std::string> phrases;  // whole runs of words
  std::vector<std::string> words;
  // Pairs of word and phones. A suffix such as (2) marks another pronunciation of the same word.
  std::vector<std::pair<std::string, std::string>> pronunciations;  // words the dictionary lacks
};

// The application's own phrases: reply words, wake and rest words, the composer's suggestions.
const Lexicon& lexicon(const std::string& lang) {
  static const Lexicon en{
      {"please open the project and run the tests now", "run the project tests and tell me how they went",
       "open the project and explain what it does", "organize my downloads folder", "go ahead", "do it",
       "sounds good", "always yes", "don't ask", "never ask", "stop asking", "what is that", "tell me more",
       "stop everything", "stop all", "shut it down", "kill it", "take a break", "go to sleep", "stand by",
       "talk to you later", "see you later", "good night", "take five"},
      {"yes", "yeah", "yep", "sure", "okay", "approve", "approved", "proceed", "confirm", "correct", "no", "nope",
       "cancel", "deny", "denied", "negative", "stop", "always", "trust", "details", "explain", "why", "emergency",
       "abort", "halt", "hey", "hi", "hello", "good", "morning", "listen", "wake", "silence", "quiet", "kelo"},
      {{"kelo", "K EH L OW"}, {"kelo(2)", "K IY L OW"}}};
  // No dictionary file is read for Spanish, so each word used here needs an entry in the
  // pronunciations, or ensure_grammar drops it and the phrases that contain it. Words are spelt
  // without accents, and transcripts come out the same way.
  static const Lexicon es{
      {"hola abre el proyecto y ejecuta las pruebas por favor", "abre el proyecto", "deten todo", "para todo",
       "siempre si", "no preguntes", "por que", "hola kelo", "oye kelo", "kelo para", "tomate cinco",
       "hasta luego", "luego hablamos", "buenas noches", "buenos dias", "buenas tardes"},
      {"si", "no", "dale", "apruebo", "adelante", "hazlo", "correcto", "cancela", "para", "detente", "siempre",
       "confio", "detalle", "explica", "alto", "emergencia", "hola", "oye", "kelo", "silencio", "descansa",
       "escucha", "despierta", "reposo"},
      {{"si", "S IY"},           {"no", "N OW"},          {"dale", "D AA L EY"},
       {"apruebo", "AA P R W EH B OW"}, {"adelante", "AA D EH L AA N T EY"}, {"hazlo", "AA S L OW"},
       {"correcto", "K OW R EH K T OW"}, {"cancela", "K AA N S EH L AA"}, {"para", "P AA R AA"},
       {"detente", "D EH T EH N T EY"}, {"siempre", "S Y EH M P R EY"}, {"confio", "K OW N F IY OW"},
       {"detalle", "D EH T AA Y EY"},   {"explica", "EH K S P L IY K AA"}, {"alto", "AA L T OW"},
       {"emergencia", "EH M EH R HH EH N S Y AA"}, {"hola", "OW L AA"}, {"oye", "OW Y EY"},
       {"kelo", "K EH L OW"},          {"silencio", "S IY L EH N S Y OW"}, {"descansa", "D EH S K AA N S AA"},
       {"abre", "AA B R EY"},          {"el", "EH L"},          {"proyecto", "P R OW Y EH K T OW"},
       {"y", "IY"},                    {"ejecuta", "EH HH EH K UW T AA"}, {"las", "L AA S"},
       {"pruebas", "P R W EH B AA S"}, {"por", "P OW R"},       {"favor", "F AA B OW R"},
       {"deten", "D EH T EH N"},       {"todo", "T OW D OW"},   {"preguntes", "P R EY G UW N T EY S"},
       {"que", "K EY"},               {"no(2)", "N AO"},        {"siempre(2)", "S IY EH M P R EH"},
       {"kelo(2)", "K EY L OW"},      {"hola(2)", "OW L AH"},   {"alto(2)", "AA L T AO"},
       {"tomate", "T OW M AA T EY"},   {"cinco", "S IY NG K OW"}, {"hasta", "AA S T AA"},
       {"luego", "L W EY G OW"},       {"hablamos", "AA B L AA M OW S"}, {"luego(2)", "L W EH G OW"},
       {"buenas", "B W EH N AA S"}, {"buenos", "B W EH N OW S"},
       {"noches", "N OW CH EH S"},     {"dias", "D IY AA S"},   {"tardes", "T AA R D EH S"},
       {"escucha", "EH S K UW CH AA"}, {"despierta", "D EH S P Y EH R T AA"}, {"reposo", "R EH P OW S OW"}}};
  return lang == "en" ? en : es;
}

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Writes <lang>.gram and <lang>.dict under `dir` once; the paths, or empty with `error` set.
std::optional<std::pair<std::string, std::string>> ensure_grammar(const std::string& dir, const std::string& lang,
                                                                  std::string& error) {
  // Versioned names: a kernel with other phrases never reuses an older grammar.
  const std::string gram = dir + "/" + lang + "-3.gram";
  const std::string dict = dir + "/" + lang + "-3.dict";
  // Existing files are used as they are, without comparing them to the lexicon. After a change to
  // the phrases, pronunciations or grammar rules the number in both names has to change, or an old
  // pair stays in use.
  if (g_file_test(gram.c_str(), G_FILE_TEST_EXISTS) && g_file_test(dict.c_str(), G_FILE_TEST_EXISTS)) {
    return std::pair{gram, dict};
  }
  // Only the owner may enter: transcribe puts the recordings in this directory too.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    error = "cannot create " + dir;
    return std::nullopt;
  }
  const Lexicon& lex = lexicon(lang);
  // Loose words plus the words inside phrases; it selects which dictionary lines are worth
  // copying.
  std::set<std::string> vocabulary(lex.words.begin(), lex.words.end());
  for (const auto& phrase : lex.phrases) {
    for (const auto& w : split_words(phrase)) vocabulary.insert(w);
  }
  std::ostringstream dict_text;
  std::set<std::string> known;
  for (const auto& [word, phones] : lex.pronunciations) {
    dict_text << word << ' ' << phones << '\n';
    // Cuts off the variant mark, so kelo(2) counts as kelo. Without a bracket find returns npos
    // and the whole word is kept.
    known.insert(word.substr(0, word.find('(')));
  }
  if (lang == "en") {
    std::ifstream cmu(std::string(k_model_dir) + "/cmudict-en-us.dict");
    if (!cmu) {
      error = "the pocketsphinx-en-us dictionary is missing";
      return std::nullopt;
    }
    for (std::string line; std::getline(cmu, line);) {
      const std::string word = line.substr(0, line.find(' '));
      // Variants are looked up by their base word but copied as whole lines, so each alternative
      // pronunciation stays available to the recogniser.
      if (vocabulary.count(word.substr(0, word.find('(')))) {
        dict_text << line << '\n';
        known.insert(word.substr(0, word.find('(')));
      }
    }
  }
  // A phrase with a word the dictionary lacks could never be recognised; leave it out.
  auto all_known = [&](const std::string& phrase) {
    const auto ws = split_words(phrase);
    return std::all_of(ws.begin(), ws.end(), [&](const std::string& w) { return known.count(w) > 0; });
  };
  // Joins the items as JSGF alternatives: yes and no become "yes | no".
  auto alternatives = [](const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : " | ") + item;
    return out;
  };
  std::vector<std::string> phrases;
  std::vector<std::string> words;
  for (const auto& p : lex.phrases) {
    if (all_known(p)) phrases.push_back(p);
  }
  for (const auto& w : lex.words) {
    if (known.count(w)) words.push_back(w);
  }
  // A whole phrase, or up to three loose words: an open loop of words lets the decoder spell
  // any sound as a string of short words instead of the phrase that was said.
  std::ostringstream g;
  g << "#JSGF V1.0;\ngrammar kelo;\n";
  g << "<phrase> = " << alternatives(phrases) << ";\n";
  g << "<word> = " << alternatives(words) << ";\n";
  g << "public <utterance> = <phrase> | <word> [<word>] [<word>];\n";
  GError* gerr = nullptr;
  // The dictionary goes first, so a grammar is not written without the dictionary it needs.
  // g_file_set_contents replaces a file in one step, so a reader does not meet a half-written one.
  if (!g_file_set_contents(dict.c_str(), dict_text.str().c_str(), -1, &gerr) ||
      !g_file_set_contents(gram.c_str(), g.str().c_str(), -1, &gerr)) {
    error = error_text(gerr);
    return std::nullopt;
  }
  return std::pair{gram, dict};
}

// State of one recognition across both children. Once transcribe has returned, only the copy made
// by hold for the pending callback owns it.
struct Transcription {
  std::string in_path;
  std::string out_path;
  std::string gram;
  std::string dict;
  std::function<void(Transcript)> done;
  // An owned reference to the child now running, first sox and then the recogniser, so the timer
  // kills the right one.
  GSubprocess* current = nullptr;
  guint timer = 0;
  bool finished = false;

  void finish(Transcript result) {
    if (finished) return;
    finished = true;
    // The timer holds a bare pointer to this job, so it has to go before the job can be destroyed.
    // A zero id means that it has fired or was not started.
    if (timer) g_source_remove(timer);
    timer = 0;
    g_remove(in_path.c_str());
    g_remove(out_path.c_str());
    auto callback = std::move(done);
    if (callback) callback(std::move(result));
  }
  ~Transcription() {
    if (current) g_object_unref(current);
  }
};

// argv borrows the strings of args, which outlive the call, and needs the closing null. The caller
// owns the returned reference; on failure it is null and error is filled in.
GSubprocess* spawn(const std::vector<std::string>& args, GSubprocessFlags flags, std::string& error) {
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* e = nullptr;
  GSubprocess* p = g_subprocess_newv(argv.data(), flags, &e);
  if (!p) error = args[0] + ": " + error_text(e);
  return p;
}

// Collapses line breaks and runs of spaces, so two output lines "yes" and "stop" become "yes
// stop".
std::string tidy(const std::string& out) {
  std::string text;
  for (const auto& w : split_words(out)) text += (text.empty() ? "" : " ") + w;
  return text;
}

void on_recognised(GObject* source, GAsyncResult* result, gpointer data) {
  auto job = take<Transcription>(data);
  char* out = nullptr;
  GError* error = nullptr;
  if (!g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, &error)) {
    job->finish(Transcript::failed("pocketsphinx: " + error_text(error)));
    return;
  }
  const std::string text = out ? out : "";
  g_free(out);
  // The communicate call succeeds once the output is read, whatever the exit status, so that is
  // checked here. A recogniser killed by the time limit ends up in this branch.
  if (!g_subprocess_get_successful(G_SUBPROCESS(source))) {
    job->finish(Transcript::failed("pocketsphinx failed"));
    return;
  }
  // Empty text still counts as heard: the recogniser ran but found nothing of the grammar.
  job->finish(Transcript::heard(tidy(text)));
}

void on_converted(GObject* source, GAsyncResult* result, gpointer data) {
  auto job = take<Transcription>(data);
  GError* error = nullptr;
  if (!g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, &error)) {
    // The flag marks the audio as the problem, since this step is the one that reads the client's
    // recording.
    job->finish(Transcript::failed("sox: " + error_text(error), true));
    return;
  }
  std::string spawn_error;
  GSubprocess* p = spawn({"pocketsphinx_continuous", "-infile", job->out_path, "-jsgf", job->gram, "-dict", job->dict,
                          "-hmm", std::string(k_model_dir) + "/en-us", "-logfn", "/dev/null"},
                         static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                         spawn_error);
  if (!p) {
    job->finish(Transcript::failed(spawn_error));
    return;
  }
  // The reference to sox, which has exited, is released before the recogniser takes its place.
  if (job->current) g_object_unref(job->current);
  job->current = p;
  g_subprocess_communicate_utf8_async(p, nullptr, nullptr, on_recognised, hold(job));
}

// Does not finish the job itself: killing the child completes the pending wait, whose callback
// reports the failure. timer is zeroed because returning G_SOURCE_REMOVE drops the source, and
// finish must not remove it again.
gboolean on_child_limit(gpointer data) {
  auto* job = static_cast<Transcription*>(data);
  job->timer = 0;
  if (job->current) g_subprocess_force_exit(job->current);
  return G_SOURCE_REMOVE;
}

}  // namespace

// Failures before sox is running call done before this returns; later results arrive from the main
// loop.
void transcribe(const std::string& wav, const std::string& lang, const std::string& work_dir,
                std::function<void(Transcript)> done) {
  auto job = std::make_shared<Transcription>();
  job->done = std::move(done);
  std::string grammar_error;
  auto grammar = ensure_grammar(work_dir, lang, grammar_error);
  if (!grammar) return job->finish(Transcript::failed(grammar_error));
  job->gram = grammar->first;
  job->dict = grammar->second;

  // Clock and random number together keep recordings that are handled at the same time in one
  // directory apart.
  const std::string stem = work_dir + "/utterance-" + std::to_string(g_get_monotonic_time()) + "-" +
                           std::to_string(g_random_int());
  job->in_path = stem + ".in.wav";
  job->out_path = stem + ".16k.wav";
  GError* error = nullptr;
  // The length is passed because WAV data contains zero bytes; with -1 the write would stop at the
  // first one.
  if (!g_file_set_contents(job->in_path.c_str(), wav.data(), static_cast<gssize>(wav.size()), &error)) {
    return job->finish(Transcript::failed(error_text(error)));
  }
  // Any rate, any channel count: sox brings it to the recogniser's 16 kHz mono.
  std::string spawn_error;
  GSubprocess* p = spawn({"sox", "-q", job->in_path, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                          job->out_path},
                         static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                         spawn_error);
  if (!p) return job->finish(Transcript::failed(spawn_error));
  job->current = p;
  // The job outlives this timer: it is removed when the job finishes.
  job->timer = g_timeout_add_seconds(k_child_limit_sec, on_child_limit, job.get());
  // This hold is what keeps the job alive, and the timer's pointer valid, after the local
  // shared_ptr goes.
  g_subprocess_wait_check_async(p, nullptr, on_converted, hold(job));
}

// Looks the programs up in PATH on each call without running them. Recognition counts as available
// only when the recogniser, sox and the model directory are all present.
Json speech_health() {
  auto have = [](const char* program) {
    gchar* path = g_find_program_in_path(program);
    const bool found = path != nullptr;
    g_free(path);
    return found;
  };
  return Json{{"synthesis", {{"engine", "espeak-ng"}, {"voices", {"es", "en-us"}}, {"available", have("espeak-ng")}}},
              {"recognition",
               {{"engine", "pocketsphinx"},
                {"kind", "constrained test recogniser"},
                {"note", "grammar over the application's own phrases; it is not dictation and never hears other words"},
                {"available", have("pocketsphinx_continuous") && have("sox") &&
                                  g_file_test((std::string(k_model_dir) + "/en-us").c_str(), G_FILE_TEST_IS_DIR)}}}};
}

}  // namespace k27
