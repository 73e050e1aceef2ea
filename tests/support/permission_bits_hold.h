#pragma once

#include <linux/capability.h>

namespace velquist::test {

// While it lives, the calling thread is held to files' permission bits even when it runs as
// root: the capabilities that override them leave its effective set (threads started from it
// meanwhile inherit that). Lets a root test see a folder without read rights as a user would.
class PermissionBitsHold {
 public:
  PermissionBitsHold();
  PermissionBitsHold(const PermissionBitsHold&) = delete;
  PermissionBitsHold& operator=(const PermissionBitsHold&) = delete;
  ~PermissionBitsHold();

  // False when the capabilities could not be read or dropped.
  bool holding() const { return holding_; }

 private:
  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
  bool holding_ = false;
};

}  // namespace velquist::test
