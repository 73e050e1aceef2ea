// The selfie camera's shared objects as a hostile sender could write them: the sender list,
// the sender's info record and the texture object, then the reader over them. With the low bit
// of the first byte set the texture gets a well-formed header from the fuzzed description, so
// the row reading is reached too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/capture/shared_frame_reader.h"
#include "core/capture/spout_senders.h"
#include "platform/shared_frames/shared_memory.h"
#include "platform/shared_frames/shared_texture.h"

namespace {

using namespace velquist;

// The info record starts with this value as a little-endian 32-bit number, and the texture
// object's name is derived from it, which links the three objects together.
constexpr std::uint32_t kHandle = 7;

// Creates or truncates the named object and writes the bytes in one call. An empty vector leaves a
// zero-length object, and a failed open is skipped so the run goes on without that object.
void put_object(std::string_view name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = shared_object_path(name);
  const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  if (!bytes.empty()) (void)!::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

// Unlinks the three names each run writes; it is registered with `atexit` below.
void remove_objects() {
  for (const std::string& name : {std::string(kSenderNamesObject), std::string("VRCSender1"),
                                  texture_object_name(kHandle)}) {
    ::shm_unlink(shared_object_path(name).c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Runs once per process. The pid in the prefix keeps parallel fuzzing processes from writing
  // each other's objects.
  static const bool prefixed = [] {
    set_shared_name_prefix("VelquistFuzz" + std::to_string(::getpid()) + "_");
    std::atexit(remove_objects);
    return true;
  }();
  (void)prefixed;
  FuzzedDataProvider in(data, size);
  const bool well_formed_header = in.ConsumeBool();

  // The sender list is 2560 zero bytes with the sender's name at offset 0.
  std::vector<std::uint8_t> list(2560, 0);
  const std::string name = "VRCSender1";
  std::copy(name.begin(), name.end(), list.begin());
  // Up to 300 fuzzed bytes go in from offset 256. That is past the name's first 256 bytes, and
  // long enough to run beyond offset 512.
  const auto extra = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 300));
  std::copy(extra.begin(), extra.end(), list.begin() + 256);
  put_object(kSenderNamesObject, list);

  // The fuzzed bytes are padded with zeros to 12 when the input runs short. The handle prefix then
  // makes the record 16 bytes.
  std::vector<std::uint8_t> info = in.ConsumeBytes<std::uint8_t>(12);
  info.resize(12);
  info.insert(info.begin(), {kHandle, 0, 0, 0});
  put_object(name, info);

  std::vector<std::uint8_t> texture;
  // Without this header, the texture object holds only raw fuzzed bytes.
  if (well_formed_header) {
    TextureDesc desc;
    desc.width = in.ConsumeIntegralInRange<std::uint32_t>(0, 96);
    desc.height = in.ConsumeIntegralInRange<std::uint32_t>(0, 96);
    // Picks one of the listed values or a fully arbitrary one.
    desc.format = in.PickValueInArray({0u, 28u, 29u, 87u, 90u, 91u, in.ConsumeIntegral<std::uint32_t>()});
    desc.samples = in.ConsumeIntegralInRange<std::uint32_t>(0, 2);
    desc.row_pitch = in.ConsumeIntegralInRange<std::uint32_t>(0, 512);
    const auto header = encode_texture_header(desc, in.ConsumeIntegral<std::uint64_t>());
    texture.assign(header.begin(), header.end());
  }
  // Whatever input is left goes after the header, or makes up the whole object when there is no
  // header.
  const auto rest = in.ConsumeRemainingBytes<std::uint8_t>();
  texture.insert(texture.end(), rest.begin(), rest.end());
  put_object(texture_object_name(kHandle), texture);

  (void)read_sender_names();
  // A reader is built only if the info record parses. It then reads twice: once with no requested
  // size and once asking for 16×16.
  if (read_sender_info(name)) {
    SharedFrameReader reader(name);
    (void)read_shared_frame(reader, std::nullopt);
    (void)read_shared_frame(reader, FrameSize{16, 16});
  }
  return 0;
}
