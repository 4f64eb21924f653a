/*
 * Exercises the error builders, the searches through wrapped and joined errors, the errno mapping
 * and Result. One sentinel and one system error are wrapped, joined and replaced in turn, and each
 * result is checked for both its text and what can still be found beneath it.
 */
#include "support/error/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace korvix {
namespace {

TEST(Error, WrapJoinAndClassify) {
  EXPECT_TRUE(Error().ok());
  EXPECT_TRUE(Error::Wrap("ctx", Error()).ok());

  const Error sentinel = Error::Sentinel("pending network recovery");
  // The text and kind are taken as passed in; neither is derived from the code 2.
  const Error sys = Error::System("open journal", 2, "no such file", ErrorKind::kNotFound);
  const Error wrapped = Error::Wrap("begin", Error::Wrap("store", sentinel));
  EXPECT_EQ(wrapped.message(), "begin: store: pending network recovery");
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_FALSE(sys.Is(sentinel));
  EXPECT_EQ(Error::Wrap("x", sys).message(), "x: open journal: no such file");
  EXPECT_EQ(Error::Wrap("x", sys).kind(), ErrorKind::kNotFound);
  EXPECT_EQ(Error::Wrap("x", sys).system_code(), 2);

  // The leading empty error must add neither a part nor a blank line.
  const Error joined = Error::Join({Error(), wrapped, sys});
  EXPECT_EQ(joined.message(), "begin: store: pending network recovery\nopen journal: no such file");
  EXPECT_TRUE(joined.Is(sentinel));
  // The wrapped sentinel comes first but has no kind, so the search moves on to sys.
  EXPECT_EQ(joined.kind(), ErrorKind::kNotFound);
  EXPECT_TRUE(Error::Join({Error(), Error()}).ok());

  const Error replaced = Error::WithCause("unable to decrypt", sentinel);
  EXPECT_EQ(replaced.message(), "unable to decrypt");
  // The sentinel's text is gone from the message, yet the link to it remains.
  EXPECT_TRUE(replaced.Is(sentinel));
}

TEST(Error, ErrnoKinds) {
  const std::pair<int, ErrorKind> cases[] = {
      {ENOENT, ErrorKind::kNotFound},
      {ENODEV, ErrorKind::kNotFound},
      {ESRCH, ErrorKind::kNotFound},
      {EEXIST, ErrorKind::kExists},
      {ENOTEMPTY, ErrorKind::kExists},
      {EACCES, ErrorKind::kPermission},
      {EPERM, ErrorKind::kPermission},
      {ELOOP, ErrorKind::kIsLink},
      {ENOTDIR, ErrorKind::kInvalidArgument},
      {EINVAL, ErrorKind::kInvalidArgument},
      {EMFILE, ErrorKind::kExhausted},
      {ENOSPC, ErrorKind::kExhausted},
      {ETIMEDOUT, ErrorKind::kTimeout},
      {EINTR, ErrorKind::kInterrupted},
      {EIO, ErrorKind::kOther},
      {0, ErrorKind::kOther},
  };
  // Prints the errno value, since the loop alone would not show which row failed.
  for (const auto& [code, kind] : cases) EXPECT_EQ(ErrnoKind(code), kind) << code;
}

TEST(Result, HoldsValueOrError) {
  // Both lines rely on Result's implicit constructors, which let a function return either a value
  // or an error directly.
  Result<int> good = 7;
  Result<int> bad = Error::New("nope");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  // Asking a good result for its error is allowed and gives no error.
  EXPECT_TRUE(good.error().ok());
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "nope");
}

}  // namespace
}  // namespace korvix
