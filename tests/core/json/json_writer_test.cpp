/*
 * Checks that dump_json keeps ordered_json insertion order, sorts plain json keys by their bytes,
 * and returns a failed result instead of throwing on text that is not valid UTF-8.
 */
#include "core/json/json_writer.h"

#include <gtest/gtest.h>

namespace velquist {
namespace {

TEST(JsonWriter, RecordsKeepDeclaredOrderFreeValuesSortByBytes) {
  nlohmann::ordered_json record;
  record["z"] = 1;
  record["a"] = 175.0;
  nlohmann::json free;
  free["b"] = 0.7;
  free["\xc3\xa9"] = true;
  free["B"] = nullptr;
  EXPECT_EQ(dump_json(record).value(), R"({"z":1,"a":175.0})");
  // Byte order puts 'B' (0x42) before 'b' (0x62), and puts the key whose first byte is 0xC3 after
  // both.
  EXPECT_EQ(dump_json(free).value(), "{\"B\":null,\"b\":0.7,\"\xc3\xa9\":true}");
  EXPECT_EQ(dump_json(record, 2).value(), "{\n  \"z\": 1,\n  \"a\": 175.0\n}");
}

TEST(JsonWriter, TextThatIsNotUtf8FailsInsteadOfThrowing) {
  EXPECT_FALSE(dump_json(nlohmann::json("\xff")));
  EXPECT_EQ(path_json_text("/clips/\xc3\xa9.mp4").value(), "/clips/\xc3\xa9.mp4");
  EXPECT_EQ(path_json_text("/clips/\xe9.mp4").error().full_text(),
            "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace velquist
