// /voice against the real kernel binary: the key, speech streamed from espeak-ng, and the
// constrained test recogniser.
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "kernel_fixture.h"

// POSIX leaves this declaration to the program. It is passed on so that the child gets the same
// environment as the test.
extern char** environ;

namespace k27::test {
namespace {

// Runs a program with an argument vector and waits; true on exit status 0.
bool run(const std::vector<std::string>& args) {
  // The pointers borrow the strings in args, which must stay alive until the spawn. The cast is
  // needed because the spawn call takes pointers to non-const char. args needs at least the
  // program name.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp looks the program up in PATH and returns an error number, zero meaning success.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Waiting makes the output file complete before the caller reads it. A child killed by a signal
  // does not count as exited and gives false.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that cannot be opened gives an empty string, not an error, so a caller notices it through
// its own checks.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes, lowest first, as WAV stores them: 24 F0 FF 7F gives 0x7FFFF024. The casts to
// unsigned char stop bytes from 0x80 up from being sign-extended, and the top byte is widened
// before its shift so that it cannot overflow an int. The string must reach at least at + 4 bytes.
uint32_t u32_at(const std::string& b, size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

class VoiceHttp : public KernelTest {
 protected:
  HttpReply tts(const std::string& query, const json& body) {
    return kernel->api("POST", "/voice/tts" + query, body);
  }
  HttpReply transcribe(const std::string& query, const std::string& wav) {
    // The body is raw WAV bytes and not JSON, so the request is built here with its own content
    // type.
    return http_request(kernel->port, "POST", "/voice/transcribe" + query, wav,
                        {{"authorization", "Bearer " + kernel->token}, {"content-type", "audio/wav"}}, 60000);
  }
  // espeak-ng's own WAV for `text`, then converted by sox with the given extra arguments.
  std::string speech(const std::string& voice, const std::string& text, std::vector<std::string> sox_args = {}) {
    // The file names are the same for each call, so a later call overwrites them; callers get the
    // bytes in memory, not a path.
    const std::string raw = home.path() + "/said.wav";
    EXPECT_TRUE(run({"espeak-ng", "-v", voice, "-w", raw, text}));
    if (sox_args.empty()) return read_all(raw);
    const std::string out = home.path() + "/converted.wav";
    std::vector<std::string> args = {"sox", raw};
    // sox applies options to the file name that follows them, so these must stand between the
    // input and the output to describe the converted file.
    args.insert(args.end(), sox_args.begin(), sox_args.end());
    args.push_back(out);
    EXPECT_TRUE(run(args));
    return read_all(out);
  }
};

TEST_F(VoiceHttp, KeyIsShapeCheckedStoredAndNeverEchoed) {
  EXPECT_EQ(kernel->api("GET", "/voice/status").json(), json({{"ready", false}}));
  // Covers a missing key, a number, and strings that are too short, contain a line break or a
  // space, or are too long at 201 characters.
  const std::vector<json> refused = {json::object(),
                                     {{"key", 12345678901234567}},
                                     {{"key", "short"}},
                                     {{"key", "abcdefghijklmnop\nX-Header: 1"}},
                                     {{"key", "abcdefgh ijklmnopq"}},
                                     {{"key", std::string(201, 'a')}}};
  for (const auto& body : refused) {
    auto r = kernel->api("POST", "/voice/key", body);
    EXPECT_EQ(r.status, 400) << body.dump();
    EXPECT_EQ(r.json()["title"], "invalid_field") << body.dump();
  }
  EXPECT_EQ(kernel->api("POST", "/voice/key", json::array()).status, 400);
  // Still not ready, so none of the refused values was stored on the way to its error.
  EXPECT_EQ(kernel->api("GET", "/voice/status").json()["ready"], false);

  const std::string key = "fa_live_Zx81kQ0pLmN3vB7c";
  auto stored = kernel->api("POST", "/voice/key", {{"key", key}});
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.body.find(key), std::string::npos);
  EXPECT_EQ(kernel->api("GET", "/voice/status").json(), json({{"ready", true}}));
  // The key must be found on disk, which shows it was really stored, while the reply, the log and
  // the configuration must not contain it.
  EXPECT_NE(read_all(kernel->kernel_home() + "/secrets.json").find(key), std::string::npos);
  EXPECT_EQ(kernel->output().find(key), std::string::npos) << "the key must not reach the log";
  EXPECT_EQ(kernel->api("GET", "/config").body.find(key), std::string::npos);
}

TEST_F(VoiceHttp, SpeechIsEspeakNgStreamedWithPlaceholderSizes) {
  auto r = tts("?format=wav&lang=en", {{"text", "Please open the project."}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "audio/wav");
  EXPECT_EQ(r.header("transfer-encoding"), "chunked") << "streamed as produced";
  // The header takes 44 bytes, so anything longer contains sound.
  ASSERT_GT(r.body.size(), 44u);
  EXPECT_EQ(r.body.substr(0, 4), "RIFF");
  // This field holds the file size, which is unknown when streaming begins, so a fixed value
  // stands there.
  EXPECT_EQ(u32_at(r.body, 4), 0x7FFFF024u) << "espeak-ng's streaming placeholder";

  // Exactly what espeak-ng says for that voice when streaming.
  const std::string expected_path = home.path() + "/expected.wav";
  // The shell is here for the redirection, which run does not offer. The path is passed as $0 and
  // so needs no quoting inside the command.
  ASSERT_TRUE(run({"sh", "-c", "exec espeak-ng --stdout -v en-us 'Please open the project.' > \"$0\"", expected_path}));
  const std::string expected = read_all(expected_path);
  // Uses EXPECT_TRUE on the comparison so that a failure prints two sizes instead of the binary
  // audio.
  EXPECT_TRUE(r.body == expected) << r.body.size() << " bytes, espeak-ng alone gave " << expected.size();
}

TEST_F(VoiceHttp, SpeechLanguageComesFromTheQueryOrTheKernelsLanguage) {
  const json body = {{"text", "Hola, abre el proyecto."}};
  const std::string es = tts("?format=wav&lang=es", body).body;
  const std::string en = tts("?format=wav&lang=en", body).body;
  ASSERT_GT(es.size(), 44u);
  // The two languages must sound different, otherwise the equalities below could not tell which
  // one was used.
  ASSERT_TRUE(es != en);
  EXPECT_TRUE(tts("?format=wav", body).body == es) << "the kernel's language is es by default";
  EXPECT_TRUE(tts("", body).body == es) << "with no format, the default format is WAV";
  ASSERT_EQ(kernel->api("PUT", "/config", {{"lang", "en"}}).status, 200);
  EXPECT_TRUE(tts("?format=wav", body).body == en) << "now the kernel speaks English";
}

TEST_F(VoiceHttp, SpeechRequestsThatAreRefused) {
  struct Row {
    const char* name;
    std::string query;
    std::string body;
    const char* title;
  };
  // Bodies are plain strings so that a row can also hold text that is not JSON. The long text has
  // 4001 characters, and the first two rows have a good body so that only the query can be at
  // fault.
  const std::vector<Row> rows = {
      {"unknown language", "?lang=fr", R"({"text":"hola"})", "invalid_field"},
      {"unknown format", "?format=mp3", R"({"text":"hola"})", "invalid_field"},
      {"no text", "", R"({"say":"hola"})", "invalid_field"},
      {"blank text", "", R"({"text":"  \n "})", "invalid_field"},
      {"text not a string", "", R"({"text":["hola"]})", "invalid_field"},
      {"text too long", "", json({{"text", std::string(4001, 'a')}}).dump(), "invalid_field"},
      {"not JSON", "", "{text:", "bad_json"},
  };
  for (const auto& row : rows) {
    auto r = http_request(kernel->port, "POST", "/voice/tts" + row.query, row.body,
                          {{"authorization", "Bearer " + kernel->token}, {"content-type", "application/json"}});
    EXPECT_EQ(r.status, 400) << row.name;
    EXPECT_EQ(r.json()["title"], row.title) << row.name << ": " << r.body;
  }
  // The body is valid here, so the 401 comes from the missing token.
  EXPECT_EQ(http_request(kernel->port, "POST", "/voice/tts", R"({"text":"hola"})").status, 401);
}

TEST_F(VoiceHttp, TranscribesTheApplicationsPhrasesFromAnyRate) {
  const std::string phrase = "please open the project and run the tests now";
  struct Row {
    const char* name;
    std::vector<std::string> sox;
  };
  // An empty sox list leaves the espeak-ng file as it is; the other rows change rate, channels and
  // sample format, and the transcript must stay the same.
  const std::vector<Row> rows = {{"espeak-ng's own 22050 Hz", {}},
                                 {"16 kHz mono as the host records", {"-r", "16000", "-b", "16"}},
                                 {"48 kHz stereo float", {"-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32"}}};
  for (const auto& row : rows) {
    auto r = transcribe("?language=en", speech("en-us", "Please open the project and run the tests now.", row.sox));
    ASSERT_EQ(r.status, 200) << row.name << ": " << r.body;
    // Comparing the whole object also rules out extra fields. The text comes back in lower case
    // and without the full stop.
    EXPECT_EQ(r.json(), json({{"text", phrase}})) << row.name;
  }
  auto yes = transcribe("?language=en", speech("en-us", "Yes."));
  EXPECT_EQ(yes.json()["text"], "yes");
  // Spanish through English phones: whole phrases and some words, as a test recogniser can.
  auto es = transcribe("?language=es", speech("es", "Hola, abre el proyecto y ejecuta las pruebas, por favor.", {"-r", "16000"}));
  ASSERT_EQ(es.status, 200) << es.body;
  EXPECT_EQ(es.json()["text"], "hola abre el proyecto y ejecuta las pruebas por favor");
  // The accent is gone as well: "Sí." is returned as "si".
  EXPECT_EQ(transcribe("?language=es", speech("es", "Sí.")).json()["text"], "si");
}

TEST_F(VoiceHttp, TranscriptionEdgesAndRefusals) {
  // The host's empty recording: a bare 44-byte header.
  std::string empty = "RIFF";
  // Writes the RIFF size, lowest byte first. It counts what follows the first 8 bytes, so a
  // 44-byte file without samples has 36.
  for (uint32_t v : {36u}) empty.append({char(v), char(v >> 8), char(v >> 16), char(v >> 24)});
  empty += "WAVEfmt ";
  // Two of these values each pack two 16-bit fields. 0x00010001 is format 1 (PCM) with 1 channel,
  // and 0x00100002 is 2 bytes per frame with 16 bits per sample. The byte rate follows: 16000
  // frames of 2 bytes make 32000.
  for (uint32_t v : {16u, 0x00010001u, 16000u, 32000u, 0x00100002u}) {
    empty.append({char(v), char(v >> 8), char(v >> 16), char(v >> 24)});
  }
  empty += "data";
  empty.append(4, '\0');
  ASSERT_EQ(empty.size(), 44u);
  auto r = transcribe("?language=es", empty);
  EXPECT_EQ(r.status, 200);
  // A recording without sound is a normal result with empty text, not an error.
  EXPECT_EQ(r.json(), json({{"text", ""}}));

  // The same bytes were accepted above, so only the language can be the reason here.
  EXPECT_EQ(transcribe("?language=fr", empty).json()["title"], "invalid_field");
  EXPECT_EQ(transcribe("?language=es", "not a wav at all").json()["title"], "invalid_field");
  // Keeps the first 40 bytes, up to and including "data", then gives a length of 16 and exactly 16
  // bytes of content. The explicit count of 4 is needed because the literal contains zero bytes.
  std::string broken = empty.substr(0, 40) + std::string("\x10\0\0\0", 4) + "garbage!garbage!";
  // Bytes 20 and 21 hold the format code, right after the length of the fmt chunk.
  broken.replace(20, 2, std::string("\x55\x00", 2));  // an encoding sox cannot read
  auto b = transcribe("?language=es", broken);
  EXPECT_EQ(b.status, 400) << b.body;
}

TEST_F(VoiceHttp, HealthSaysTheRecogniserIsAConstrainedTestOne) {
  auto health = http_request(kernel->port, "GET", "/health").json();
  // Clients can read from /health, without a token, what kind of recogniser is answering; the
  // wording is compared exactly.
  EXPECT_EQ(health["speech"]["recognition"]["kind"], "constrained test recogniser");
  EXPECT_EQ(health["speech"]["synthesis"]["engine"], "espeak-ng");
}

}  // namespace
}  // namespace k27::test
