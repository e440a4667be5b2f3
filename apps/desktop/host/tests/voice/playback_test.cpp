// Speech playback end to end inside the host's voice code: a real HTTP server on loopback plays the
// kernel's /voice/tts, the real ALSA output plays to the test sound card's file.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "voice/tts_fetch.h"
#include "voice/voice_commands.h"
#include "voice/wav.h"
#include "voice_test_support.h"

namespace k27::voice {
namespace {

using voice_test::CardSpec;
using voice_test::FakeCard;
using voice_test::HttpRequest;
using voice_test::HttpServer;

// Returns the fixture as a string because respond() takes its body as text. Building it from the
// byte range keeps the zero bytes inside a WAV.
std::string file_text(const char* name) {
  const auto bytes = voice_test::read_bytes(voice_test::fixture_path(name));
  return {bytes.begin(), bytes.end()};
}

// The kernel's speech endpoint, answering by the sentence it is asked to say.
class SpeechKernel {
 public:
  // The server's threads call answer() through the captured this. m_server is declared last, so it
  // is destroyed first and joins those threads while saw_client_leave still exists.
  SpeechKernel()
      : m_server([this](const HttpRequest& req, int fd, HttpServer& server) { answer(req, fd, server); }) {}

  std::string base() const { return m_server.base(); }
  HttpServer& server() { return m_server; }
  // Written on a connection's thread and polled by the test's thread, hence atomic.
  std::atomic<bool> saw_client_leave{false};

 private:
  // Runs on the connection's own thread. Parsing without exceptions turns a malformed body into a
  // value that is not an object, so text stays empty and the request falls through to the 404.
  void answer(const HttpRequest& req, int fd, HttpServer& server) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    const std::string text = body.is_object() && body.contains("text") && body["text"].is_string() ? body["text"].get<std::string>() : "";
    if (text == "streamed") return HttpServer::respond(fd, 200, "OK", "audio/wav", file_text("tts_es_streamed.wav"));
    if (text == "short") return HttpServer::respond(fd, 200, "OK", "audio/wav", file_text("tts_en_short.wav"));
    if (text == "long") return HttpServer::respond(fd, 200, "OK", "audio/wav", file_text("tts_en.wav"));
    if (text == "not audio") return HttpServer::respond(fd, 200, "OK", "audio/wav", "<html>not audio</html>");
    if (text == "empty") return HttpServer::respond(fd, 200, "OK", "audio/wav", "");
    // The token sits in both the body and a header, so an error message built from either one
    // would give it away.
    if (text == "denied") {
      return HttpServer::respond(fd, 401, "Unauthorized", "application/json", R"({"title":"bad_token","detail":"secret-token?"})",
                                 "WWW-Authenticate: Bearer realm=\"secret-token\"\r\n");
    }
    // The target is on this same server, so a client that followed it would show up as one more
    // entry in requests().
    if (text == "moved") {
      return HttpServer::respond(fd, 302, "Found", "", "", "Location: /voice/tts-other?format=wav\r\n");
    }
    if (text == "hang") {
      // Never answers; notices when the client gives up.
      for (int i = 0; i < 100 && !saw_client_leave; ++i) {
        // Each call waits up to 50 ms, so 100 rounds hold the connection for about 5 s unless the
        // client leaves first.
        if (HttpServer::peer_closed(fd, 50)) saw_client_leave = true;
      }
      return;
    }
    if (text == "drip") {
      // Promises 100,000 bytes but sends 4 about every 50 ms, at most 400 in all. Data keeps
      // arriving, so a limit on idle time would not end this request; a limit on its total time
      // does.
      HttpServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: 100000\r\n\r\n");
      for (int i = 0; i < 100 && !HttpServer::peer_closed(fd, 50); ++i) HttpServer::send_all(fd, "RIFF");
      return;
    }
    // Any other sentence gets a 404, which TheBodyIsWrittenByAJsonWriter relies on.
    HttpServer::respond(fd, 404, "Not Found", "", "");
    (void)server;
  }

  HttpServer m_server;
};

// Takes the text before the token so the token can default, while speak() wants the token first.
// All three are strings, so a swapped pair would still compile.
std::expected<void, std::string> speak_now(VoiceState& state, const std::string& base, const std::string& text,
                                           const std::string& token = "secret-token") {
  return speak(state, base, token, text);
}

// A frame is two channels of two bytes, so this holds only for cards opened as S16_LE with 2
// channels, as in the tests that call it.
std::size_t played_frames(const FakeCard& card) { return card.played_bytes().size() / 4; }  // S16 stereo

// Joins each little-endian byte pair into a signed sample and scales the root mean square to 0..1:
// a file full of samples at 3277 gives about 0.1. An empty file gives 0 instead of dividing by
// zero.
double played_rms(const FakeCard& card) {
  const auto bytes = card.played_bytes();
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const auto v = static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
    sum += double(v) * v;
    ++n;
  }
  return n ? std::sqrt(sum / n) / 32768.0 : 0;
}

// The length the playback tests compare against. Sizes are repaired before decoding because a
// streamed fixture carries placeholders in its header. A fixture that cannot be decoded counts as
// 0 frames.
std::size_t wav_frames(const char* fixture) {
  auto bytes = voice_test::read_bytes(voice_test::fixture_path(fixture));
  repair_wav_sizes(bytes);
  auto audio = decode_wav(bytes);
  return audio ? audio->frames() : 0;
}

TEST(Speak, PlaysAStreamedWavWithPlaceholderSizesInFull) {
  FakeCard card({"S16_LE", 48000, 2});
  SpeechKernel kernel;
  VoiceState state;
  // The extra slashes must not reach the request; the target checked below has a single one.
  auto spoken = speak_now(state, kernel.base() + "///", "streamed");
  ASSERT_TRUE(spoken) << spoken.error();

  // 22,050 Hz mono converted by the output to the card's 48 kHz stereo, all of it.
  const double expected = double(wav_frames("tts_es_streamed.wav")) * 48000 / 22050;
  // One second of speech, 22,050 frames, should come out as 48,000 frames, give or take 480.
  EXPECT_NEAR(double(played_frames(card)), expected, expected * 0.01);
  EXPECT_GT(played_rms(card), 0.02) << "the file must hold the speech, not silence";
  // One sink per sentence (an overrun on a busy machine restarts the device, not the sink).
  EXPECT_EQ(card.count("params"), 1u);

  const auto requests = kernel.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/voice/tts?format=wav");
  // HttpServer stores header names in lower case, so the lookups are written that way.
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer secret-token");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), nlohmann::json({{"text", "streamed"}}));
}

TEST(Speak, TheBodyIsWrittenByAJsonWriter) {
  FakeCard card({"S16_LE", 48000, 2});
  SpeechKernel kernel;
  VoiceState state;
  // Quotes, control characters, non-ASCII letters, a backslash and something that looks like a
  // second "text" key. A body pasted together by hand would fail to parse or parse to something
  // else.
  const std::string k_tricky_text = "Di \"hola\",\n\tcañón \\ } {\"text\":1}";
  auto spoken = speak_now(state, kernel.base(), k_tricky_text);
  ASSERT_FALSE(spoken);
  // The 404 is expected, since the kernel knows no such sentence. What matters is the request it
  // recorded.
  EXPECT_EQ(spoken.error(), "tts: el kernel respondió 404 Not Found");
  const auto body = nlohmann::json::parse(kernel.server().requests().at(0).body);
  EXPECT_EQ(body, nlohmann::json({{"text", k_tricky_text}}));
}

// Three sentences run on their own threads against one VoiceState. The test waits for the device
// to start, then for all three requests to arrive, so the stop lands while one sentence plays and
// two are pending.
TEST(Speak, StopDuringPlaybackSilencesAtOnceAndSkipsTheQueue) {
  FakeCard card({"S16_LE", 48000, 2});
  SpeechKernel kernel;
  VoiceState state;
  auto first = std::async(std::launch::async, [&] { return speak_now(state, kernel.base(), "long"); });
  while (!card.first("start")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Two more sentences wait behind the first one.
  auto second = std::async(std::launch::async, [&] { return speak_now(state, kernel.base(), "short"); });
  auto third = std::async(std::launch::async, [&] { return speak_now(state, kernel.base(), "streamed"); });
  while (kernel.server().requests().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Lets enough sound out for the check below that more than 300 ms was played.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));

  // Read just before the stop and compared with the card's event times, so both have to be on the
  // monotonic clock.
  const auto asked = voice_test::monotonic_ns();
  state.stop_playback();
  for (auto* f : {&first, &second, &third}) {
    // A stopped sentence counts as success, not as an error, and so do the two that never played.
    auto r = f->get();
    EXPECT_TRUE(r) << r.error();
  }
  EXPECT_EQ(card.count("params"), 1u) << "the queued sentences must not play";
  const auto stopped = card.first("stop");
  ASSERT_TRUE(stopped);
  // Generous: it catches a stop that waits for the sentence (seconds), not the millisecond target.
  EXPECT_LT((*stopped - asked) / 1'000'000, 100);
  // The sentence played until the stop, and what was still buffered never reached the speaker.
  const auto played_ms = static_cast<std::int64_t>(played_frames(card)) / 48;
  // At 48 kHz a millisecond is 48 frames, so 19,200 played frames are 400 ms.
  EXPECT_GT(played_ms, 300);
  // The file may hold no more sound than the time between start and stop, plus 30 ms of slack.
  // Writing out the buffered rest on a stop would exceed that.
  EXPECT_LE(played_ms, (*stopped - *card.first("start")) / 1'000'000 + 30);

  // A sentence after the stop plays again.
  auto after = speak_now(state, kernel.base(), "short");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(card.count("params"), 2u);
}

TEST(Speak, StopWhileTheKernelStillSynthesisesAbortsTheFetch) {
  FakeCard card({"S16_LE", 48000, 2});
  SpeechKernel kernel;
  VoiceState state;
  const auto t0 = voice_test::monotonic_ns();
  auto hung = std::async(std::launch::async, [&] { return speak_now(state, kernel.base(), "hang"); });
  while (kernel.server().requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The server has already recorded the request; this gives the client time to settle into waiting
  // for the answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  state.stop_playback();
  auto r = hung.get();
  EXPECT_TRUE(r) << r.error();
  // The server would have held it for 5 s; the stop let it go.
  EXPECT_LT((voice_test::monotonic_ns() - t0) / 1'000'000, 2500);
  // The server's thread notices the closed connection on its own schedule, so allow it up to 2 s.
  for (int i = 0; i < 40 && !kernel.saw_client_leave; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(kernel.saw_client_leave) << "the request must be aborted, not left hanging";
  // No audio arrived, so no sink may have been set up.
  EXPECT_EQ(card.count("params"), 0u);

  // A hung sentence must not wedge the ones after it.
  auto next = speak_now(state, kernel.base(), "short");
  EXPECT_TRUE(next) << next.error();
  EXPECT_EQ(card.count("params"), 1u);
}

// All three sentences share one VoiceState, so an error left behind by the first two would show in
// the third.
TEST(Speak, AFailedSentenceLeavesTheNextOnePlaying) {
  FakeCard card({"S16_LE", 48000, 2});
  SpeechKernel kernel;
  VoiceState state;
  auto bad = speak_now(state, kernel.base(), "not audio");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("audio ilegible (WAV): ")) << bad.error();
  // Something must follow the prefix: the decoder's reason has to reach the message.
  EXPECT_GT(bad.error().size(), std::string("audio ilegible (WAV): ").size());

  auto empty = speak_now(state, kernel.base(), "empty");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "el TTS devolvió audio vacío");

  auto good = speak_now(state, kernel.base(), "short");
  ASSERT_TRUE(good) << good.error();
  const double expected = double(wav_frames("tts_en_short.wav")) * 48000 / 22050;
  EXPECT_NEAR(double(played_frames(card)), expected, expected * 0.01);
}

TEST(Speak, KernelRefusalsNeverEchoTheTokenOrHeaders) {
  FakeCard card({"S16_LE", 48000, 2});
  SpeechKernel kernel;
  VoiceState state;
  auto denied = speak_now(state, kernel.base(), "denied", "secret-token");
  ASSERT_FALSE(denied);
  // Comparing the whole message leaves no room for anything from the response body or its headers.
  EXPECT_EQ(denied.error(), "tts: el kernel respondió 401 Unauthorized");

  auto moved = speak_now(state, kernel.base(), "moved");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "tts: el kernel respondió 302 Found");
  EXPECT_EQ(kernel.server().requests().size(), 2u) << "a redirect must not be followed";

  // The line break would split the token into a second header. The request count stays at 2 below,
  // so the call has to fail before a request reaches the kernel.
  auto bad_token = speak_now(state, kernel.base(), "short", "s3cr3t\r\nX-Evil: 1");
  ASSERT_FALSE(bad_token);
  EXPECT_TRUE(bad_token.error().starts_with("tts: ")) << bad_token.error();
  EXPECT_EQ(bad_token.error().find("s3cr3t"), std::string::npos) << bad_token.error();
  EXPECT_EQ(kernel.server().requests().size(), 2u);
}

TEST(Speak, OnlyHttpBaseUrls) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"http://127.0.0.1:4618", "http://127.0.0.1:4618/voice/tts?format=wav"},
      {"https://127.0.0.1:4618//", "https://127.0.0.1:4618/voice/tts?format=wav"},
      {"http://127.0.0.1:4618/base///", "http://127.0.0.1:4618/base/voice/tts?format=wav"},
  };
  // Trailing slashes go and a path in the base stays, so "/base///" becomes "/base/voice/tts".
  for (const auto& [base, url] : rows) EXPECT_EQ(tts_url(base), url) << base;
  // Other schemes, no scheme, an empty string and a scheme without a host must all be refused.
  for (const std::string base : {"ftp://127.0.0.1:21", "file:///etc/passwd", "127.0.0.1:4618", "", "http://", "javascript:x"}) {
    const auto url = tts_url(base);
    ASSERT_FALSE(url) << base;
    EXPECT_TRUE(url.error().starts_with("tts: ")) << url.error();
  }
}

TEST(Speak, UnreachableKernel) {
  FakeCard card({"S16_LE", 48000, 2});
  std::string base;
  {
    // Opened only to obtain a port. Once the scope ends nothing listens there, so the connection
    // fails without leaving the machine.
    HttpServer closed([](const HttpRequest&, int, HttpServer&) {});
    base = closed.base();
  }
  VoiceState state;
  auto r = speak_now(state, base, "short");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("tts: ")) << r.error();
  // The prefix "tts: " is 5 characters, so a longer message has to carry a reason.
  EXPECT_GT(r.error().size(), 5u);
}

TEST(SpeechFetch, LimitsTheBodyAndTheWholeRequest) {
  SpeechKernel kernel;
  FetchAborts aborts;
  FetchLimits small;
  // Far below the size of the "long" fixture, so the fetch has to give up on size.
  small.max_body = 1000;
  auto big = fetch_tts_wav(kernel.base(), "t", "long", 0, aborts, small);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "tts: la respuesta supera 1000 bytes");

  FetchLimits quick;
  quick.total = std::chrono::milliseconds(400);
  // One server never sends a byte and the other never stops sending, so both must run into the
  // limit on the whole request.
  for (const char* text : {"hang", "drip"}) {
    const auto t0 = voice_test::monotonic_ns();
    auto slow = fetch_tts_wav(kernel.base(), "t", text, 0, aborts, quick);
    ASSERT_FALSE(slow) << text;
    EXPECT_EQ(slow.error(), "tts: el kernel no entregó el audio en 400 ms") << text;
    // Below the 5 s the server holds on, so it is the client that ends the wait.
    EXPECT_LT((voice_test::monotonic_ns() - t0) / 1'000'000, 3000) << text;
  }
}

TEST(AudioOutput, NoDeviceFailsEverySentenceUntilRestart) {
  voice_test::TempDir dir;
  // Must come before the first sentence, because that is when the missing device is found.
  FakeCard::use_no_device(dir);
  SpeechKernel kernel;
  VoiceState state;
  auto first = speak_now(state, kernel.base(), "short");
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("no hay salida de audio del sistema: ")) << first.error();
  EXPECT_GT(first.error().size(), std::string("no hay salida de audio del sistema: ").size());

  // A device appearing later does not help: the thread opened the output once.
  FakeCard card({"S16_LE", 48000, 2});
  auto second = speak_now(state, kernel.base(), "short");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), first.error());
  // The new card is now ALSA's default, yet nobody may have tried to open it.
  EXPECT_EQ(card.count("open"), 0u);
}

TEST(AudioOutput, ASinkThatCannotBeCreatedFailsOnlyItsSentence) {
  // The card is configured to fail at the hardware parameters step with EIO, whose system text
  // ends the expected message.
  FakeCard card({.channels = 2, .fail_hw_params = EIO});
  SpeechKernel kernel;
  VoiceState state;
  // The second round shows that the output still takes a sentence after one has failed, and
  // reports the same reason.
  for (int i = 0; i < 2; ++i) {
    auto r = speak_now(state, kernel.base(), "short");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no pude crear el reproductor de audio: Input/output error");
  }
}

}  // namespace
}  // namespace k27::voice
