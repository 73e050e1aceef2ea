/*
 * Reads the calling thread's capability sets with raw capget into saved_, clears CAP_DAC_OVERRIDE
 * and CAP_DAC_READ_SEARCH from the effective set of a copy and applies it; the destructor writes
 * saved_ back only if that drop succeeded.
 */
#include "tests/support/permission_bits_hold.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace velquist::test {
namespace {

// The raw calls act on the calling thread alone, which is the point here.
bool get_caps(__user_cap_data_struct* data) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool set_caps(const __user_cap_data_struct* data) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

PermissionBitsHold::PermissionBitsHold() {
  if (!get_caps(saved_)) return;
  __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3];
  for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) held[i] = saved_[i];
  // Both capabilities number below 32, so they live in the first word.
  held[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  holding_ = set_caps(held);
}

PermissionBitsHold::~PermissionBitsHold() {
  if (holding_) set_caps(saved_);
}

}  // namespace velquist::test
