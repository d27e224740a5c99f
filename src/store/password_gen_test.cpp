/*
 * Checks the password maker both with scripted random values and with the real source. A queue
 * installed as this thread's random source makes the output predictable, so exact strings can be
 * compared and leftover draws detected. Length limits and character membership are checked on real
 * random output instead, where only properties that hold for every draw can be asserted.
 */
#include "store/password_gen.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "store/crypto.h"

namespace zv::store {
namespace {

// Serves the given 32-bit values (little-endian, four bytes per draw) as this thread's
// random source; running out fails the draw.
class QueuedDraws {
 public:
  explicit QueuedDraws(std::vector<std::uint32_t> values)
      : values_(values.begin(), values.end()), scope_([this](unsigned char* out, std::size_t size) {
          // Each draw must ask for exactly four bytes; another size is refused, like an empty
          // queue.
          if (size != 4 || values_.empty()) return false;
          const std::uint32_t v = values_.front();
          values_.pop_front();
          // Lowest byte first, matching how make_password reassembles it: 0x01020304 is served as
          // 04 03 02 01.
          for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
          return true;
        }) {}
  // True once every scripted value was used, which shows that the code drew no fewer than
  // expected.
  bool drained() const { return values_.empty(); }

 private:
  // Declared before scope_, so the queue exists before the callback that reads it is installed and
  // is destroyed after that scope ends.
  std::deque<std::uint32_t> values_;
  detail::ScopedRandomSource scope_;
};

std::vector<std::uint32_t> counting(std::uint32_t n) {
  std::vector<std::uint32_t> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(MakePasswordTest, LengthIsClampedTo8Through128) {
  struct Case {
    std::uint64_t requested;
    std::size_t expected;
  };
  // The largest 64-bit value would show a length narrowed before it is clamped.
  const Case cases[] = {{0, 8},     {1, 8},     {5, 8},      {8, 8},    {20, 20},
                        {128, 128}, {129, 128}, {200, 128}, {1000, 128}, {std::numeric_limits<std::uint64_t>::max(), 128}};
  for (const auto& c : cases) {
    EXPECT_EQ(make_password(c.requested, true, true, true, true).value().size(), c.expected) << c.requested;
  }
}

TEST(MakePasswordTest, ClassesJoinInFixedOrderAndIndexByValueModSize) {
  // Drawing 0, 1, 2, ... spells out the combined alphabet, which pins both the order in
  // which classes are joined and the value-to-character mapping.
  struct Case {
    bool lower, upper, digits, symbols;
    std::string alphabet;
  };
  // Spelled out here instead of using the header's constants, so an edit to an alphabet fails the
  // test.
  const std::string lower = "abcdefghijkmnpqrstuvwxyz";
  const std::string upper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  const std::string digits = "23456789";
  const std::string symbols = "!@#$%^&*()-_=+[]{};:,.?";
  const Case cases[] = {
      {true, true, true, true, lower + upper + digits + symbols},
      {false, false, false, false, lower + upper + digits},
      {false, false, false, true, symbols},
      {false, false, true, false, digits},
      {true, false, false, true, lower + symbols},
      {false, true, true, false, upper + digits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alphabet);
    // The sizes run from 8 for digits to 79 for all classes together, inside 8..128, so clamping
    // leaves the length at n.
    const auto n = static_cast<std::uint32_t>(c.alphabet.size());
    QueuedDraws draws(counting(n));
    EXPECT_EQ(make_password(n, c.lower, c.upper, c.digits, c.symbols).value(), c.alphabet);
    EXPECT_TRUE(draws.drained());
  }
}

TEST(MakePasswordTest, RedrawsValuesThatWouldBiasTheChoice) {
  // 23 symbols: the largest multiple of 23 not above 2^32 - 1 is 0xfffffff4; it and every
  // value above it are redrawn.
  QueuedDraws draws({0xfffffff4u, 0xffffffffu, 0xfffffff3u, 23u * 1000u + 5u, 0xfffffff5u, 0, 1, 2, 3, 4, 5});
  // Three of the eleven values are skipped. 0xfffffff3 is the highest accepted one and gives index
  // 22, '?'; 23005 gives 5, '^'; then 0 to 5 give "!@#$%^".
  EXPECT_EQ(make_password(8, false, false, false, true).value(), "?^!@#$%^");
  EXPECT_TRUE(draws.drained());
}

TEST(MakePasswordTest, EveryCharacterComesFromTheChosenClasses) {
  struct Case {
    bool lower, upper, digits, symbols;
    std::string allowed;
  };
  const Case cases[] = {
      {false, false, false, true, "!@#$%^&*()-_=+[]{};:,.?"},
      {false, false, true, false, "23456789"},
      {false, false, false, false, "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 20; ++round) {
      const std::string pw = make_password(128, c.lower, c.upper, c.digits, c.symbols).value();
      EXPECT_EQ(pw.find_first_not_of(c.allowed), std::string::npos) << pw;
    }
  }
  // Look-alikes are never produced, whatever the classes.
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(make_password(128, true, true, true, true).value().find_first_of("lIoO01"), std::string::npos);
  }
}

TEST(MakePasswordTest, RandomSourceFailureProducesNothing) {
  QueuedDraws draws({1, 2, 3});  // runs out after three characters
  // Eight characters need at least eight draws, so the fourth fails and the three already chosen
  // are not returned.
  auto r = make_password(8, true, true, true, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "OS CSPRNG unavailable");
}

}  // namespace
}  // namespace zv::store
