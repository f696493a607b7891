// Which names are signed documents, and which downloads may bring one.
#include "ostrevan/signed_downloads/document_names.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ostrevan/settings.h"
#include "ostrevan/signed_downloads/download_origin.h"

namespace ostrevan::signed_downloads {
namespace {

// A name of exactly `chars` code points ending in " — Signed.pdf", padded with a two-byte letter.
std::string signed_name_of(std::size_t chars) {
  const std::size_t tail = 13;  // " — Signed.pdf": 13 code points, 15 bytes
  std::string name;
  for (std::size_t i = 0; i + tail < chars; ++i) name += "\u00e9";
  return name + " \u2014 Signed.pdf";
}

TEST(SignedDocumentName, RecognisesSignedNamesAndGivesTheSuggestedName) {
  struct Case {
    std::string name;
    std::optional<std::string> suggested;
  };
  const auto cases = std::to_array<Case>({
      {"Report \u2014 Signed.pdf", "Report \u2014 Signed.pdf"},
      {"Report \u2014 Certificate.pdf", "Report \u2014 Certificate.pdf"},
      {"Report \u2014 Signed (3).pdf", "Report \u2014 Signed.pdf"},
      {"Lease \u2014 Signed (2).pdf", "Lease \u2014 Signed.pdf"},
      {"Report \u2014 Certificate (12).pdf", "Report \u2014 Certificate.pdf"},
      {" \u2014 Signed.pdf", " \u2014 Signed.pdf"},       // the suffix alone is a stem
      {"Lease \u2014 Signed (1) (2).pdf", std::nullopt},  // the marker goes once
      {"Report - Signed.pdf", std::nullopt},              // hyphen-minus, not an em dash
      {"Report \u2013 Signed.pdf", std::nullopt},         // en dash
      {"Report \u2014 signed.pdf", std::nullopt},
      {"Report \u2014 Signed.PDF", std::nullopt},
      {"Report \u2014 Signed ().pdf", std::nullopt},
      {"Report \u2014 Signed (a).pdf", std::nullopt},
      {"Report \u2014 Signed(2).pdf", std::nullopt},
      {"Report \u2014 Signed (2)", std::nullopt},
      {"Report \u2014 Signed.pdf.exe", std::nullopt},
      {".Report \u2014 Signed.pdf", std::nullopt},
      {"Re: Lease \u2014 Signed.pdf", std::nullopt},
      {"dir/Lease \u2014 Signed.pdf", std::nullopt},
      {"dir\\Lease \u2014 Signed.pdf", std::nullopt},
      {"Lease\t\u2014 Signed.pdf", std::nullopt},
      {"Lease \u0085\u2014 Signed.pdf", std::nullopt},  // NEXT LINE, a C1 control
      {"Lease \u009f\u2014 Signed.pdf", std::nullopt},
      {std::string("Lease\0 \u2014 Signed.pdf", 20), std::nullopt},
      {"Lease \x7f \u2014 Signed.pdf", std::nullopt},
      {"Lease \xe2\x80 Signed.pdf", std::nullopt},             // a cut em dash: not UTF-8
      {"Lease \xc0\xa0\u2014 Signed.pdf", std::nullopt},       // an overlong space
      {"Lease \xed\xa0\x80 \u2014 Signed.pdf", std::nullopt},  // a surrogate
      {"", std::nullopt},
      {".pdf", std::nullopt},
      {"Lease\u00a0\u2014 Signed.pdf", std::nullopt},  // a no-break space is not the suffix's
  });
  for (const Case& c : cases) {
    EXPECT_EQ(is_signed_document_name(c.name), c.suggested) << c.name;
  }
}

TEST(SignedDocumentName, CountsCodePointsNotBytesUpToTheLimit) {
  const std::string at_limit = signed_name_of(MAX_SIGNED_NAME_CHARS);
  ASSERT_GT(at_limit.size(), MAX_SIGNED_NAME_CHARS) << "the name must hold multi-byte text";
  EXPECT_TRUE(is_signed_document_name(at_limit).has_value());
  EXPECT_EQ(is_signed_document_name(signed_name_of(MAX_SIGNED_NAME_CHARS + 1)), std::nullopt);
  // The limit holds the copy marker too.
  const std::string marked = signed_name_of(MAX_SIGNED_NAME_CHARS - 4);
  const std::string with_marker = marked.substr(0, marked.size() - 4) + " (1).pdf";
  ASSERT_TRUE(is_signed_document_name(marked).has_value());
  EXPECT_EQ(is_signed_document_name(with_marker), is_signed_document_name(marked));
  const std::string long_marked = signed_name_of(MAX_SIGNED_NAME_CHARS - 3);
  EXPECT_EQ(is_signed_document_name(long_marked.substr(0, long_marked.size() - 4) + " (1).pdf"),
            std::nullopt);
}

// The character limit lets a name reach 369 bytes (190 characters, most of them two bytes) and
// more; the save panel refuses a name past the file system's limit, so the proposal is cut.
TEST(SignedDocumentName, TheSuggestedNameFitsTheFileSystemAndKeepsItsSuffix) {
  const auto repeat = [](std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  const std::string signed_tail = std::string(SIGNED_SUFFIX) + ".pdf";
  const std::string certificate_tail = std::string(CERTIFICATE_SUFFIX) + ".pdf";
  struct Case {
    const char* what;
    std::string name;
    std::string suggested;
  };
  const std::vector<Case> cases = {
      // 240 bytes are left before " — Signed.pdf": 120 two-byte letters.
      {"two-byte letters", repeat("\u00e9", 177) + signed_tail,
       repeat("\u00e9", 120) + signed_tail},
      // 235 bytes before " — Certificate.pdf": 78 three-byte signs, none split.
      {"three-byte signs", repeat("\u20ac", 170) + certificate_tail,
       repeat("\u20ac", 78) + certificate_tail},
      // 240 bytes: 59 four-byte characters after the "x" (237 bytes), none split.
      {"four-byte characters and a copy marker",
       "x" + repeat("\U0001F600", 150) + " \u2014 Signed (4).pdf",
       "x" + repeat("\U0001F600", 59) + signed_tail},
      {"exactly at the limit", repeat("\u00e9", 120) + signed_tail,
       repeat("\u00e9", 120) + signed_tail},
  };
  for (const auto& c : cases) {
    const auto suggested = is_signed_document_name(c.name);
    ASSERT_TRUE(suggested.has_value()) << c.what;
    EXPECT_EQ(*suggested, c.suggested) << c.what;
    EXPECT_LE(suggested->size(), MAX_SAVED_NAME_BYTES) << c.what;
  }
}

TEST(StripCopyMarker, RemovesOneTrailingDigitMarker) {
  const auto cases = std::to_array<std::pair<std::string_view, std::string_view>>({
      {"X (1)", "X"},
      {"X (2024)", "X"},
      {"X (1) (2)", "X (1)"},
      {"X ()", "X ()"},
      {"X (1a)", "X (1a)"},
      {"X (1)a", "X (1)a"},
      {"X(1)", "X(1)"},
      {" (7)", ""},
      {"X (\u0661)", "X (\u0661)"},  // an Arabic-Indic digit is not ASCII
      {"X (", "X ("},
      {"", ""},
  });
  for (const auto& [stem, stripped] : cases) EXPECT_EQ(strip_copy_marker(stem), stripped) << stem;
}

TEST(TrustedDownloadOrigin, AcceptsOnlyBlobsOfTheProductionHostsOverHttps) {
  const std::string apex(settings::apex_app_host);
  const std::string www(settings::www_app_host);
  const std::string dev(settings::dev_app_host);
  const auto cases = std::to_array<std::pair<std::string, bool>>({
      {"blob:https://" + apex + "/1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed", true},
      {"blob:https://" + www + "/1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed", true},
      {"blob:https://" + www + ":443/uuid", true},
      {"blob:https://" +
           [&] {
             std::string upper = www;
             for (char& c : upper)
               c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
           }() +
           "/uuid",
       true},
      {"blob:https://" + dev + "/uuid", false},
      {"blob:http://" + www + "/uuid", false},
      {"blob:https://" + www + ":8443/uuid", false},
      {"blob:https://evil." + www + "/uuid", false},
      {"blob:https://" + www + ".evil.example/uuid", false},
      {"blob:null/uuid", false},
      {"blob:ovapp://localhost/uuid", false},
      {"https://" + www + "/lease.pdf", false},
      {"data:application/pdf;base64,JVBERi0=", false},
      {"blob:data:text/plain,x", false},
  });
  for (const auto& [text, trusted] : cases) {
    auto url = platform::parse_url(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(is_trusted_download_origin(url.value()), trusted) << text;
  }
}

}  // namespace
}  // namespace ostrevan::signed_downloads
