// Differential test: every corpus input goes through our parser and through Node's URL (a URL
// Standard implementation nobody here wrote); the answers must agree field by field, except for
// the inputs listed in the known differences, which must still differ so the list stays true.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/url.h"

namespace {

using nlohmann::json;

struct PcloseDeleter {
  void operator()(FILE* f) const { pclose(f); }
};

struct CommandOutput {
  std::string text;
  int status = -1;
};

CommandOutput run_command(const std::string& command) {
  CommandOutput out;
  std::unique_ptr<FILE, PcloseDeleter> pipe(popen(command.c_str(), "r"));
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
    out.text.append(buffer.data(), n);
  }
  out.status = pclose(pipe.release());
  return out;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string test_file(const std::string& name) {
  return std::string(OSTREVAN_URL_TEST_DIR) + "/" + name;
}

// Node's answers, one JSON object per corpus input, in corpus order. Skips when node is absent.
std::vector<json> oracle_answers(const std::string& mode, const std::string& corpus) {
  const std::string node = OSTREVAN_NODE;
  std::vector<json> answers;
  const auto result =
      run_command(shell_quote(node) + " " + shell_quote(test_file("url_oracle.mjs")) + " " + mode +
                  " " + shell_quote(test_file(corpus)));
  EXPECT_EQ(result.status, 0) << "node failed on " << corpus;
  std::size_t start = 0;
  while (start < result.text.size()) {
    const std::size_t end = result.text.find('\n', start);
    answers.push_back(json::parse(result.text.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return answers;
}

bool node_available() {
  const std::string node = OSTREVAN_NODE;
  return !node.empty() && node.find("NOTFOUND") == std::string::npos && std::ifstream(node).good();
}

std::size_t corpus_size(const std::string& corpus) {
  std::ifstream in(test_file(corpus));
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#' && line.find_first_not_of(" \t\r") != std::string::npos)
      ++n;
  }
  return n;
}

// Our answer in the shape of Node's URL object (search and hash are "" for an empty query or
// fragment there, so href is what tells "?" from nothing).
json our_answer(const std::string& input) {
  auto url = platform::parse_url(input);
  if (!url) return json{{"input", input}, {"ok", false}};
  const auto query = platform::url_query(*url).value_or("");
  const auto fragment = platform::url_fragment(*url).value_or("");
  const auto port = platform::url_port(*url);
  return json{
      {"input", input},
      {"ok", true},
      {"href", url->as_str()},
      {"protocol", std::string(platform::url_scheme(*url)) + ":"},
      {"hostname", std::string(platform::url_host_str(*url).value_or(""))},
      {"port", port ? std::to_string(*port) : ""},
      {"pathname", std::string(platform::url_path(*url))},
      {"search", query.empty() ? "" : "?" + std::string(query)},
      {"hash", fragment.empty() ? "" : "#" + std::string(fragment)},
      {"origin", platform::origin_ascii_serialization(platform::url_origin(*url))},
  };
}

// Inputs on which we knowingly answer otherwise than Node, with the reason.
const std::map<std::string, std::string>& known_differences() {
  // libidn2 applies IDNA2008 on top of the UTS #46 mapping, Node UTS #46 alone, so each host
  // below is refused here and accepted by Node. None is a host the client is sent to: its own
  // hosts, the identity provider's and the backend's are ASCII.
  const std::string symbol =
      "symbols and emoji are valid in UTS #46 but disallowed by IDNA2008, which libidn2 enforces";
  const std::string hyphen =
      "libidn2 checks the hyphens of U-labels (none first, last, or in places 3 and 4); the URL "
      "Standard turns CheckHyphens off";
  const std::string bidi =
      "libidn2 applies the RFC 5893 Bidi rule (a right-to-left label starts with a right-to-left "
      "letter); Node lets this label through";
  std::string long_label;
  for (int i = 0; i < 64; ++i) long_label += "\xC3\xBC";  // ü
  static const std::map<std::string, std::string> table = {
      {"http://\xF0\x9F\x98\x80.example/", symbol},  // U+1F600
      {"http://xn--ls8h.example/", symbol},          // U+1F4A9
      {"http://XN--N3H.com/", symbol},               // U+2603
      {"http://ab--c\xC3\xBC.com/", hyphen},
      {"http://-\xC3\xBC.com/", hyphen},
      {"http://\xC3\xBC-.com/", hyphen},
      {"http://\xD9\xA1\xD9\xA2\xD9\xA3.example/", bidi},       // Arabic-Indic digits 1 2 3
      {"http://1\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.com/", bidi},  // "1" and a Hebrew word
      {"http://" + long_label + ".com/",
       "libidn2 refuses labels longer than 63 bytes; the URL Standard turns VerifyDnsLength off"},
  };
  return table;
}

std::string describe_difference(const json& ours, const json& theirs) {
  std::string text;
  for (const auto& [key, value] : theirs.items()) {
    if (!ours.contains(key) || ours[key] != value) {
      text += "\n  " + key + ": ours " + (ours.contains(key) ? ours[key].dump() : "absent") +
              ", node " + value.dump();
    }
  }
  for (const auto& [key, value] : ours.items()) {
    if (!theirs.contains(key)) text += "\n  " + key + ": ours " + value.dump() + ", node absent";
  }
  return text;
}

TEST(UrlDifferential, AgreesWithNodeOnTheCorpus) {
  if (!node_available())
    GTEST_SKIP() << "node not found at build time; the differential test needs it";
  const auto answers = oracle_answers("url", "corpus.txt");
  ASSERT_EQ(answers.size(), corpus_size("corpus.txt"));
  for (const auto& theirs : answers) {
    const std::string input = theirs.at("input");
    const json ours = our_answer(input);
    const std::string difference = describe_difference(ours, theirs);
    const auto known = known_differences().find(input);
    if (known == known_differences().end()) {
      EXPECT_TRUE(difference.empty()) << "input " << json(input).dump() << difference;
    } else {
      EXPECT_FALSE(difference.empty())
          << "input " << json(input).dump() << " now agrees with node; drop it from the table";
    }
  }
}

TEST(UrlDifferential, EveryKnownDifferenceIsInTheCorpus) {
  if (!node_available())
    GTEST_SKIP() << "node not found at build time; the differential test needs it";
  const auto answers = oracle_answers("url", "corpus.txt");
  std::map<std::string, bool> seen;
  for (const auto& a : answers) seen[a.at("input")] = true;
  for (const auto& [input, reason] : known_differences()) {
    EXPECT_TRUE(seen.count(input))
        << json(input).dump() << " (" << reason << ") is not in the corpus";
  }
}

TEST(FormDifferential, AgreesWithUrlSearchParams) {
  if (!node_available())
    GTEST_SKIP() << "node not found at build time; the differential test needs it";
  const auto answers = oracle_answers("form", "form_corpus.txt");
  ASSERT_EQ(answers.size(), corpus_size("form_corpus.txt"));
  for (const auto& theirs : answers) {
    const std::string input = theirs.at("input");
    json ours = json::array();
    for (const auto& [key, value] : platform::parse_form_pairs(input)) ours.push_back({key, value});
    EXPECT_EQ(ours, theirs.at("pairs")) << "input " << json(input).dump();
  }
}

}  // namespace
