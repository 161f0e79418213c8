// Row slots: per-row buffers that belong to a row's parameter copy, for the sources that keep
// pictures from frame to frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sources/row_slots.h"
#include "sources/source.h"

using namespace vx;

namespace {

struct RowSlotsTest : ::testing::Test {
  row_slots s;
  source_call c;
  int32_t params[5][2] = {};  // five rows' parameter copies
  void SetUp() override {
    c.render_width = 4;
    c.render_height = 3;
    ASSERT_TRUE(row_slots_alloc(s, c, render_frame_pixels(c), 7));
  }
  void TearDown() override { row_slots_free(s); }
  int message(int msg, int row, int from = -1, SlotCopy on_copy = SlotCopy::Copied) {
    c.params = params[row];
    c.copied_from = from >= 0 ? params[from] : nullptr;
    return row_slots_message(s, msg, c, on_copy);
  }
  uint32_t first(int row, int k = 0) { return row_slot_buffer(s, params[row], k)[0]; }
};

TEST_F(RowSlotsTest, SlotsFollowTheParameterCopyThroughAttachCopyAndDetach) {
  EXPECT_EQ(s.pixels[0], 4u * 4u) << "render size with the spare row";
  ASSERT_GE(message(msg_attach, 0), 0);
  ASSERT_GE(message(msg_attach, 1), 0);
  row_slot_buffer(s, params[0], 0)[0] = 0xAA;
  row_slot_buffer(s, params[0], 1)[0] = 0xBB;
  row_slot_buffer(s, params[1], 0)[0] = 0xCC;
  EXPECT_EQ(first(0), 0xAAu) << "each copy has its own buffers";
  EXPECT_EQ(first(1), 0xCCu);

  // A copied row takes the copied row's buffers, or starts cleared, as the module chooses.
  ASSERT_GE(message(msg_copy, 2, 0, SlotCopy::Copied), 0);
  EXPECT_EQ(first(2), 0xAAu);
  EXPECT_EQ(first(2, 1), 0xBBu);
  ASSERT_GE(message(msg_copy, 3, 1, SlotCopy::Cleared), 0);
  EXPECT_EQ(first(3), 0u);

  // Four sources rows hold four slots; a fifth copy finds none until one is released.
  EXPECT_EQ(message(msg_attach, 4), -1);
  EXPECT_EQ(row_slot_buffer(s, params[4]), nullptr);
  message(msg_detach, 1);
  EXPECT_EQ(row_slot_find(s, params[1]), -1);
  EXPECT_GE(message(msg_attach, 4), 0);
  EXPECT_EQ(first(4), 0u) << "a slot given to another row starts cleared";

  // Attached again, a row starts from black.
  EXPECT_EQ(message(msg_attach, 0), row_slot_find(s, params[0]));
  EXPECT_EQ(first(0), 0u);
  EXPECT_EQ(first(0, 1), 0u);
}

TEST_F(RowSlotsTest, PreviousPictureComesFromTheEngineWhenItKeepsOne) {
  message(msg_attach, 0);
  std::vector<uint32_t> frame(4 * 4, 1), kept(4 * 4, 9);
  c.params = params[0];
  c.frame = frame.data();
  c.width = 4;
  c.height = 3;
  uint32_t* own = row_slot_previous(s, c);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own[0], 0u) << "without a kept picture the slot holds what the source drew";
  c.previous = kept.data();
  EXPECT_EQ(row_slot_previous(s, c)[5], 9u);
  c.width = 2;
  EXPECT_EQ(row_slot_previous(s, c), nullptr) << "a frame of another size has no slot";
}

}  // namespace
