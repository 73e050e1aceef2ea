#include "base/file_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/engine/state/settings_file.h"
#include "app/engine/state/token_vault.h"
#include "core/media/photo.h"
#include "core/service/trial_queue.h"
#include "platform/image/image.h"
#include "platform/secrets/secret_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// What a careless or hostile environment can leave where the tool expects one of its files.
struct PlantedFile {
  const char* kind;
  std::function<void(const fs::path&)> plant;
  const char* reason;  // the start of the reader's error
};

const PlantedFile kPlanted[] = {
    // Opening a FIFO for reading waits for a writer that never comes.
    {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     "not a regular file"},
    // Endless zeros would grow the process until allocation fails.
    {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
     "not a regular file"},
    {"folder", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
    // 4 TiB that take no room on disk.
    {"huge sparse file",
     [](const fs::path& p) {
       std::ofstream(p).close();
       fs::resize_file(p, 4ull << 40);
     },
     "the file is larger than "},
};

// Each reader is given each planted file under its own name and must refuse it at once.
TEST(HostileFiles, EveryReaderRefusesWhatIsNotASmallRegularFile) {
  for (const PlantedFile& planted : kPlanted) {
    SCOPED_TRACE(planted.kind);
    const fs::path dir = test::make_temp_dir("hostile");

    const auto text = read_file_text(dir / "plain");
    EXPECT_FALSE(text);  // missing
    planted.plant(dir / "plain");
    const auto refused = read_file_text(dir / "plain", 1 << 20);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().full_text().starts_with(planted.reason))
        << refused.error().full_text();

    planted.plant(dir / "settings.json");
    MemorySecretStore secrets;
    TokenVault vault(secrets);
    testing::internal::CaptureStderr();
    const Settings settings = load_settings(dir / "settings.json", vault);
    const std::string settings_line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(settings.server_url, default_settings().server_url);
    EXPECT_NE(settings_line.find(planted.reason), std::string::npos) << settings_line;
    EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));

    planted.plant(dir / "trial_queue.json");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(load_trial_queue(dir / "trial_queue.json", dir / "trial_queue").clips.empty());
    const std::string queue_line = testing::internal::GetCapturedStderr();
    EXPECT_NE(queue_line.find(planted.reason), std::string::npos) << queue_line;

    planted.plant(dir / "poster.jpg");
    const auto image = decode_image_file(dir / "poster.jpg");
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().full_text().starts_with(planted.reason))
        << image.error().full_text();
    test::FakeClock clock;
    const auto photo = prepare_photo(dir / "poster.jpg", clock);
    ASSERT_FALSE(photo);
    EXPECT_NE(photo.error().full_text().find(planted.reason), std::string::npos);
  }
}

TEST(ReadFileText, ReadsUpToItsLimitExactly) {
  const fs::path file = test::make_temp_dir("text") / "f";
  std::ofstream(file, std::ios::binary) << std::string(100, 'x') << '\0' << "end";
  EXPECT_EQ(read_file_text(file, 104).value(), std::string(100, 'x') + '\0' + "end");
  const auto over = read_file_text(file, 103);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().full_text(), "the file is larger than 103 bytes");
}

// What the file held when opened is read in one call, what it gained since in steps; both land
// behind what the string already held, and the limit holds across the steps.
TEST(RegularFile, AppendsWhatTheFileHoldsNowUpToTheLimit) {
  const fs::path file = test::make_temp_dir("text") / "f";
  std::ofstream(file, std::ios::binary) << "0123456789";
  const auto opened = RegularFile::open(file);
  ASSERT_TRUE(opened);
  const std::string grown(100000, 'g');
  std::ofstream(file, std::ios::binary | std::ios::app) << grown;

  std::string all = "kept:";
  ASSERT_TRUE(opened->read_from(2, 1 << 20, all));
  EXPECT_TRUE(all == "kept:23456789" + grown) << all.size();
  std::string limited = "kept:";
  ASSERT_TRUE(opened->read_from(2, 99990, limited));
  EXPECT_TRUE(limited == "kept:23456789" + grown.substr(0, 99982)) << limited.size();
  std::string past_end = "kept:";
  ASSERT_TRUE(opened->read_from(200000, 10, past_end));
  EXPECT_EQ(past_end, "kept:");
}

}  // namespace
}  // namespace velquist
