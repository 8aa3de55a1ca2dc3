// Proposed still-picture names are one safe path component; the extension follows the format.
#include "gui/export/still_names.h"

#include <gtest/gtest.h>

namespace {

TEST(StillNames, DefaultNameIsOnePathComponent) {
  struct tm jan {};
  jan.tm_year = 2024 - 1900;
  jan.tm_mon = 0;
  jan.tm_mday = 7;
  jan.tm_hour = 9;
  jan.tm_min = 5;
  jan.tm_sec = 3;
  EXPECT_EQ(StillDefaultName("[1] Gate", jan), "[1] Gate 2024-01-07 [090503]");
  // The title holds the recorder's name (customer "A/B") and the user's.
  const std::string n = StillDefaultName("Live image - A/B - ../adm\\in\x01", jan);
  EXPECT_EQ(n.find('/'), std::string::npos);
  EXPECT_EQ(n.find('\\'), std::string::npos);
  EXPECT_EQ(n.find(".."), std::string::npos);
  EXPECT_EQ(n.find('\x01'), std::string::npos);
  EXPECT_EQ(n, "Live image - A_B - __adm_in_ 2024-01-07 [090503]");
  EXPECT_EQ(SafeFileNamePart("a...b....c"), "a_.b__c");
}

TEST(StillNames, ExtensionFollowsTheFilter) {
  struct Row {
    const char* path;
    int filter;
    const char* expect;
  } const rows[] = {
      {"Gallery/x.png", 0, "Gallery/x.jpg"},  {"Gallery/x", 0, "Gallery/x.jpg"},
      {"Gallery/x.JPG", 1, "Gallery/x.png"},  {"Gallery/x.jpeg", 2, "Gallery/x.bmp"},
      {"Gallery/x.tiff", 3, "Gallery/x.tif"}, {"Gallery/x.bmp", 2, "Gallery/x.bmp"},
      {"Gallery/cam.v2", 0, "Gallery/cam.v2.jpg"},  // not a picture extension: kept
      {"dir.d/x", 1, "dir.d/x.png"},         {"Gallery/x.png", 9, "Gallery/x.jpg"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(StillPathForFormat(r.path, StillFormatForFilter(r.filter)), r.expect) << r.path << " " << r.filter;
}

}  // namespace
