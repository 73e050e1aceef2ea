#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "platform/image/image.h"

namespace velquist {

// The poster's four-colour tint: the image squeezed to 32 x 32, the mean colour of each 16 x 16
// quadrant (top-left, top-right, bottom-left, bottom-right) as "rrggbb", joined by ",". Fails
// only when memory runs out.
Result<std::string> poster_tint(const Image& image);

// The tint of a poster file; the decoder's error when it cannot be read.
Result<std::string> poster_tint_of_file(const std::filesystem::path& path);

}  // namespace velquist
