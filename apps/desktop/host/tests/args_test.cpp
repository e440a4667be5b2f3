/*
 * Pins down how command arguments are read from JSON and how the kernel commands are looked up and
 * refuse bad input. The argument readers are called directly with parsed values, and each result
 * is either a value or an error text. The last test goes through the command table instead, so it
 * also covers the way a command passes on such an error.
 */
#include <gtest/gtest.h>

#include "lib/args.h"
#include "lib/kernel_commands.h"

using namespace k27;
using nlohmann::json;

// The rows sit on both sides of the limits: 65535 passes and 65536 does not. 4618.0 is refused
// although its value is whole, because JSON parsing makes it a floating-point number, and inputs
// that are not objects must give an error rather than throw.
TEST(Arguments, PortMustBeAnUnsigned16BitInteger) {
  struct Case {
    const char* args;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {R"({"port":4618})", 4618},
      {R"({"port":0})", 0},
      {R"({"port":65535})", 65535},
      {R"({"port":65536})", std::nullopt},
      {R"({"port":70000})", std::nullopt},
      {R"({"port":-1})", std::nullopt},
      {R"({"port":"4618"})", std::nullopt},
      {R"({"port":4618.5})", std::nullopt},
      {R"({"port":4618.0})", std::nullopt},
      {R"({"port":null})", std::nullopt},
      {R"({"port":true})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([4618])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = arg_u16(json::parse(c.args), "ensure_kernel", "port");
    if (c.port) {
      ASSERT_TRUE(got.has_value()) << c.args;
      EXPECT_EQ(*got, *c.port) << c.args;
    } else {
      ASSERT_FALSE(got.has_value()) << c.args;
      // The message has to name the offending key, whatever was wrong with it.
      EXPECT_NE(got.error().find("`port`"), std::string::npos) << got.error();
    }
  }
  // A signed value built in code, not parsed, is accepted the same way.
  EXPECT_EQ(arg_u16(json{{"port", static_cast<int>(4618)}}, "x", "port").value(), 4618);
}

TEST(Arguments, OtherKinds) {
  // `n` is 2^64 - 1, the largest unsigned 64-bit value, which would lose digits if it passed
  // through a double. `big` is a valid double but exceeds the range of a float.
  json args = json::parse(R"({"n":18446744073709551615,"f":1.5,"i":3,"b":false,"s":"hola","neg":-5,"big":1e300})");
  EXPECT_EQ(arg_u64(args, "c", "n").value(), 18446744073709551615ull);
  EXPECT_FALSE(arg_u64(args, "c", "neg").has_value());
  EXPECT_FALSE(arg_u64(args, "c", "f").has_value());
  EXPECT_FLOAT_EQ(arg_f32(args, "c", "f").value(), 1.5f);
  // Integers are accepted where a float is wanted, but not the other way round, as `f` shows
  // above.
  EXPECT_FLOAT_EQ(arg_f32(args, "c", "i").value(), 3.0f);
  EXPECT_FALSE(arg_f32(args, "c", "big").has_value());
  EXPECT_FALSE(arg_f32(args, "c", "s").has_value());
  EXPECT_EQ(arg_bool(args, "c", "b").value(), false);
  EXPECT_FALSE(arg_bool(args, "c", "i").has_value());
  EXPECT_EQ(arg_string(args, "c", "s").value(), "hola");
  EXPECT_FALSE(arg_string(args, "c", "missing").has_value());
}

TEST(CommandTable, KernelCommandsMatchByExactNameAndRefuseBadArguments) {
  CommandTable table = kernel_commands();
  for (const char* name : {"ensure_kernel", "kernel_token", "kernel_diag"}) {
    const NativeCommand* command = find_command(table, name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->execution, Execution::SerialWorker) << name;
  }
  // Case, a trailing space and a mere prefix each have to miss.
  EXPECT_EQ(find_command(table, "Ensure_Kernel"), nullptr);
  EXPECT_EQ(find_command(table, "ensure_kernel "), nullptr);
  EXPECT_EQ(find_command(table, "ensure"), nullptr);

  // A bad argument is refused before anything runs (no probe, no start).
  for (const char* args : {R"({"port":70000})", R"({"port":"4618"})", R"({})"}) {
    auto result = find_command(table, "ensure_kernel")->run(json::parse(args));
    ASSERT_FALSE(result.has_value()) << args;
    EXPECT_TRUE(result.error().starts_with("invalid args `port`")) << result.error();
  }
}
