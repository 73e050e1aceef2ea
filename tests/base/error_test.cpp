/*
 * Checks how Error builds a chain of contexts over an inner error. short_text gives only the
 * outermost text, full_text joins every layer outermost first with ": ", and kinds such as an HTTP
 * client failure or unauthorized are still found beneath any context. The unauthorized text is
 * read from the message catalog in the UI language current when it is shown, not when the error
 * was made. Result carries either a value or an Error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/messages.h"
#include "base/ui_language.h"

namespace velquist {
namespace {

TEST(Error, ShortAndFullFormsFollowTheChain) {
  // The chain has three layers: the HTTP client error at the bottom, then two contexts over it.
  const Error inner = Error::http_client("error sending request").context("connection refused");
  const Error outer = inner.context("No response from the server (no connection, or it timed out)");
  EXPECT_EQ(outer.short_text(), "No response from the server (no connection, or it timed out)");
  EXPECT_EQ(outer.full_text(),
            "No response from the server (no connection, or it timed out): connection refused: "
            "error sending request");
  // The HTTP client kind is found two context layers down; a plain message error has no such kind.
  EXPECT_TRUE(outer.has_http_client_error());
  EXPECT_FALSE(outer.is_unauthorized());
  EXPECT_FALSE(Error::message("plain").has_http_client_error());
}

TEST(Error, UnauthorizedIsFoundThroughContextAndReadsInTheLanguageOfTheMoment) {
  Error error = Error::unauthorized();
  {
    ScopedUiLanguage en(UiLanguage::En);
    // The context is added under English, but the scope ends before any text is read.
    error = error.context("outer").context("outermost");
  }
  EXPECT_TRUE(error.is_unauthorized());
  // debug_text gives the outermost layer alone; with no context it is the fixed word
  // "Unauthorized" in every language.
  EXPECT_EQ(error.debug_text(), "outermost");
  EXPECT_EQ(Error::unauthorized().debug_text(), "Unauthorized");

  for (UiLanguage language : {UiLanguage::Ja, UiLanguage::En, UiLanguage::Ko, UiLanguage::ZhHant}) {
    ScopedUiLanguage scoped(language);
    const std::string text(message_text(language, MessageId{65}));
    EXPECT_EQ(Error::unauthorized().short_text(), text);
    // Each pass expects the unauthorized text in the language set for that pass, so the text is
    // rendered when it is read.
    EXPECT_EQ(error.full_text(), "outermost: outer: " + text);
  }
}

TEST(Error, ResultCarriesEitherValueOrError) {
  const auto half = [](int n) -> Result<int> {
    // fail builds the error side of Result<int>; the plain int on the next line builds the value
    // side.
    if (n % 2 != 0) return fail("odd");
    return n / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().full_text(), "odd");
}

}  // namespace
}  // namespace velquist
