/*
 * Checks the picture registry: registration with owner names, exact path lookup, the owner filters
 * nth_not_owned and count_not_owned, the capacity limit, thumbnails, the generated noise picture
 * and the picture-added hook. The fixture resets the registry and the hook on both ends, so each
 * test starts empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/random.h"
#include "gfx/registry.h"
#include "gfx_test_util.h"

using namespace vx;

namespace {

struct RegistryTest : vx::test::GfxEnv {
  // One picture more than the registry holds, so the full-registry test has one left to be
  // refused.
  std::vector<picture> pics = std::vector<picture>(kMaxRegistryEntries + 1);
  void SetUp() override {
    GfxEnv::SetUp();
    registry_reset();
    set_picture_added_hook(nullptr);
    for (auto& p : pics) create_picture(p, 4, 3);
  }
  void TearDown() override {
    registry_reset();
    set_picture_added_hook(nullptr);
    for (auto& p : pics) free_picture(p);
    GfxEnv::TearDown();
  }
};

TEST_F(RegistryTest, OwnersAndOrder) {
  // alfapic registers 3, picblur 2, picliner 1.
  const char* owners[] = {"alfapic", "alfapic", "alfapic", "picblur", "picblur", "picliner"};
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(register_picture(&pics[i], ("dir\\p" + std::to_string(i) + ".tga").c_str(), owners[i]), 1);
  EXPECT_EQ(registry_count(), 6);
  // Leaving out picliner keeps five entries, indexed 0 to 4 in registration order. Indexes 5 and
  // -1 fall outside and give null.
  EXPECT_EQ(count_not_owned("picliner"), 5);
  EXPECT_EQ(nth_not_owned(3, "picliner"), &pics[3]);  // the first picblur picture
  EXPECT_EQ(nth_not_owned(4, "picliner"), &pics[4]);
  EXPECT_EQ(nth_not_owned(5, "picliner"), nullptr);
  EXPECT_EQ(nth_not_owned(-1, "picliner"), nullptr);
  EXPECT_EQ(count_not_owned("alfapic"), 3);
  // Leaving out alfapic's three entries makes index 0 the first picblur picture, pics[3].
  EXPECT_EQ(nth_not_owned(0, "alfapic"), &pics[3]);
  EXPECT_EQ(count_not_owned("PICLINER"), 6);  // owners compare case-sensitively
  EXPECT_EQ(count_not_owned("qzscheme"), 6);
  // Past the end gives the last entry.
  EXPECT_EQ(registry_picture(99), &pics[5]);
  EXPECT_EQ(registry_picture(0), &pics[0]);
  EXPECT_STREQ(registry_owner(4), "picblur");
}

TEST_F(RegistryTest, PathsAreExact) {
  register_picture(&pics[0], "picblur\\Sky.tga", "picblur");
  register_picture(&pics[1], "picblur\\sea.tga", "picblur");
  register_picture(&pics[2], "picblur\\sea.tga", "other");
  // find_picture compares paths exactly and marks an entry as used only when it returns that
  // entry. registry_used shows this for entries 0 and 2.
  EXPECT_EQ(find_picture("picblur\\sky.tga"), nullptr);  // differs only in letter case
  EXPECT_FALSE(registry_used(0));
  EXPECT_EQ(find_picture("picblur\\Sky.tga"), &pics[0]);
  EXPECT_TRUE(registry_used(0));
  EXPECT_EQ(find_picture("picblur\\sea.tga"), &pics[1]);  // the first of equal paths
  EXPECT_FALSE(registry_used(2));
  // path_of finds a picture by its address. An unregistered picture gives "unknown".
  EXPECT_STREQ(path_of(&pics[1]), "picblur\\sea.tga");
  EXPECT_STREQ(path_of(&pics[9]), "unknown");
  EXPECT_EQ(find_picture(nullptr), nullptr);
}

TEST_F(RegistryTest, EmptyRegistry) {
  EXPECT_EQ(registry_count(), 0);
  EXPECT_STREQ(path_of(&pics[0]), "unknown");
  EXPECT_EQ(registry_picture(0), nullptr);
  EXPECT_EQ(registry_thumbnail(0), nullptr);
  EXPECT_EQ(nth_not_owned(0, "x"), nullptr);
  EXPECT_EQ(find_picture("x"), nullptr);
}

TEST_F(RegistryTest, FullRegistryIgnoresTheRest) {
  for (int i = 0; i < kMaxRegistryEntries; ++i) ASSERT_EQ(register_picture(&pics[i], "p", "o"), 1);
  // Once kMaxRegistryEntries are held, a further registration returns 0 and leaves no trace. A
  // null picture is refused the same way.
  EXPECT_EQ(register_picture(&pics[kMaxRegistryEntries], "last", "o"), 0);
  EXPECT_EQ(registry_count(), kMaxRegistryEntries);
  EXPECT_STREQ(path_of(&pics[kMaxRegistryEntries]), "unknown");
  EXPECT_EQ(register_picture(nullptr, "p", "o"), 0);
}

TEST_F(RegistryTest, ThumbnailsFollowThePicture) {
  picture grey;
  create_mask(grey, 64, 48);
  pics[0].px()[0] = 0xFF102030;
  // The 4 x 3 colour picture gets a 32 x 24 thumbnail, and the mask keeps the mask format in its
  // thumbnail.
  register_picture(&pics[0], "a", "o");
  register_picture(&grey, "b", "o");
  const picture* t0 = registry_thumbnail(0);
  const picture* t1 = registry_thumbnail(1);
  ASSERT_NE(t0->pixels, nullptr);
  EXPECT_EQ(t0->format, kPicColour);
  EXPECT_EQ(t0->width, 32);
  EXPECT_EQ(t0->height, 24);
  EXPECT_EQ(t1->format, kPicMask);
  registry_reset();
  free_picture(grey);
}

TEST_F(RegistryTest, EnsureRegistryMakesNoiseOnlyWhenEmpty) {
  // The fixed seed makes the generated noise the same on every run.
  engine_rng.seed(1234);
  ensure_registry();
  ASSERT_EQ(registry_count(), 1);
  picture* p = registry_picture(0);
  EXPECT_EQ(p->width, kW);
  EXPECT_EQ(p->height, kH);
  EXPECT_STREQ(path_of(p), "<generated>");
  EXPECT_STREQ(registry_owner(0), "<engine>");
  EXPECT_EQ(find_picture("<generated>"), p);
  uint32_t all = 0;
  for (int i = 0; i < kW * kH; ++i) {
    // Every pixel stays below 0xFFFFFF, so its top byte is zero, yet together the pixels must set
    // each of the low 24 bits.
    EXPECT_LT(p->px()[i], 0xFFFFFFu);
    all |= p->px()[i];
  }
  EXPECT_EQ(all, 0xFFFFFFu);  // every colour byte takes part
  // A second call with the noise picture present adds nothing. Neither does a call after a real
  // picture was registered first.
  ensure_registry();
  EXPECT_EQ(registry_count(), 1);

  registry_reset();
  register_picture(&pics[0], "a", "o");
  ensure_registry();
  EXPECT_EQ(registry_count(), 1);
}

// The hook lambda captures nothing, so it reports the announced index through this global.
int g_announced = -1;

TEST_F(RegistryTest, PictureAddedHook) {
  register_picture(&pics[0], "a", "o");
  broadcast_picture_added(0);  // no hook yet: nothing happens
  g_announced = -1;
  set_picture_added_hook([](int index) { g_announced = index; });
  register_picture(&pics[1], "browser\\b.jpg", "browser");
  broadcast_picture_added(1);
  EXPECT_EQ(g_announced, 1);
  g_announced = -1;
  // Index 7 has no entry, so the hook is not called and the marker stays -1.
  broadcast_picture_added(7);  // no such entry
  EXPECT_EQ(g_announced, -1);
}

}  // namespace
