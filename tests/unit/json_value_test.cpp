// BufferedValue storage: a parsed document keeps its nodes in an arena of its
// own; whatever is copied or moved out of it must stay whole after the
// document is gone. Strings here are longer than the inline capacity of a
// string, so that each one has storage of its own.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace jt {
namespace {

namespace json = qel::json;

// The document has three members with keys in ascending order: member 0 is an object, 1 is an
// array and 2 is a string. Each string is longer than any inline capacity, so every row below
// handles strings with storage of their own.
constexpr std::string_view kDocument =
    R"({"first member":{"a long key, not inline":"a long string, not held inline","n":[1,-2,2.5]},)"
    R"("second member":["a long string in an array, not inline",null,true],)"
    R"("z last":"another long string, not held inline"})";

// A parse failure is recorded by EXPECT_TRUE and a default BufferedValue is returned, so the
// calling row still runs and fails on its comparisons instead of stopping the loop.
json::BufferedValue parsed(std::string_view text = kDocument) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok());
  return v.ok() ? std::move(*v) : json::BufferedValue();
}

std::string written(const json::BufferedValue& v) {
  std::string out;
  json::write_value(out, v);
  return out;
}

std::string debug_form(const json::BufferedValue& v) {
  std::string out;
  json::debug_value(out, v);
  return out;
}

// This is the compact written form of member 0 of kDocument. Some rows also parse it on its own as
// a whole document.
constexpr char kFirst[] =
    R"({"a long key, not inline":"a long string, not held inline","n":[1,-2,2.5]})";
constexpr char kSecond[] = R"(["a long string in an array, not inline",null,true])";

// Each way of taking a value out of a document; the document is destroyed
// before the result is used.
TEST(JsonValue, TakenOutOfADocumentOutlivesIt) {
  // take builds and destroys its own documents, so the value it returns has already outlived them.
  // written is the compact text expected of that value.
  struct Row {
    const char* what;
    std::function<json::BufferedValue()> take;
    std::string written;
  };
  const Row rows[] = {
      {"copy of a member", [] { return json::BufferedValue(parsed().as_object()[0].second); }, kFirst},
      {"move of a member",
       [] {
         auto doc = parsed();
         return json::BufferedValue(std::move(doc.as_object()[0].second));
       },
       kFirst},
      {"copy assigned",
       [] {
         json::BufferedValue out("a value replaced by the copy");
         const auto doc = parsed();
         out = doc.as_object()[1].second;
         return out;
       },
       kSecond},
      {"move assigned",
       [] {
         json::BufferedValue out(std::string("a value replaced by the move, not inline"));
         auto doc = parsed();
         out = std::move(doc.as_object()[1].second);
         return out;
       },
       kSecond},
      {"array moved into a new value",
       [] {
         auto doc = parsed();
         return json::BufferedValue(std::move(doc.as_object()[1].second.as_array()));
       },
       kSecond},
      {"object moved into a new value",
       [] {
         auto doc = parsed();
         return json::BufferedValue(std::move(doc.as_object()[0].second.as_object()));
       },
       kFirst},
      {"string moved into a new value",
       [] {
         auto doc = parsed();
         return json::BufferedValue(std::move(doc.as_object()[2].second.as_string()));
       },
       R"("another long string, not held inline")"},
      {"member moved into a built array",
       [] {
         json::BufferedValue::Array items;
         auto doc = parsed();
         items.push_back(std::move(doc.as_object()[1].second));
         items.push_back(doc.as_object()[2].second);
         return json::BufferedValue(std::move(items));
       },
       R"([["a long string in an array, not inline",null,true],"another long string, not held inline"])"},
      {"whole document moved",
       [] {
         auto doc = parsed(kSecond);
         json::BufferedValue moved(std::move(doc));
         return moved;
       },
       kSecond},
      {"whole document copied", [] { return json::BufferedValue(parsed(kSecond)); }, kSecond},
      {"whole document move assigned over another",
       [] {
         auto out = parsed();
         out = parsed(kSecond);
         return out;
       },
       kSecond},
      {"member of one document moved into another",
       [] {
         auto target = parsed();
         {
           auto source = parsed(kSecond);
           // source is destroyed at the closing brace, before target's member is read, so the
           // moved string must no longer depend on source's storage.
           target.as_object()[0].second = std::move(source.as_array()[0]);
         }
         return json::BufferedValue(std::move(target.as_object()[0].second));
       },
       R"("a long string in an array, not inline")"},
      {"document moved into a member of another",
       [] {
         auto target = parsed(kSecond);
         // The temporary document is destroyed at the end of this statement, leaving kFirst's
         // contents inside the array of another document.
         target.as_array()[1] = parsed(kFirst);
         return target;
       },
       R"(["a long string in an array, not inline",)" + std::string(kFirst) + ",true]"},
      {"document assigned its own member",
       [] {
         auto doc = parsed();
         // The value assigned lives inside doc itself, so doc must take it over before dropping
         // its old contents.
         doc = std::move(doc.as_object()[1].second);
         return doc;
       },
       kSecond},
      {"member erased, the rest moved up within the document",
       [] {
         auto doc = parsed();
         // Removing member 0 shifts members 1 and 2 down one place inside the same vector, so
         // values move within the document that owns them.
         std::erase_if(doc.as_object(), [](const auto& m) { return m.first == "first member"; });
         return doc;
       },
       R"({"second member":)" + std::string(kSecond) + R"(,"z last":"another long string, not held inline"})"},
      {"self move assigned",
       [] {
         auto doc = parsed(kSecond);
         // Moving through an alias makes source and target the same object, and the document must
         // come out unchanged.
         auto& same = doc;
         doc = std::move(same);
         return doc;
       },
       kSecond},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // take() has returned by this line, so every document it made is already destroyed.
    const json::BufferedValue taken = row.take();
    // Each result is checked three ways against a fresh parse of the expected text: its compact
    // writing, equality of contents, and the debug form, which also shows the kind of each value.
    EXPECT_EQ(written(taken), row.written);
    EXPECT_EQ(taken, parsed(row.written));
    EXPECT_EQ(debug_form(taken), debug_form(parsed(row.written)));
  }
}

// A normalised document, then copied out and compared after the document is gone.
TEST(JsonValue, NormalisedThenCopied) {
  std::optional<json::BufferedValue> copy;
  {
    // The inner object repeats key "b". Normalising keeps the last one (2), which drops the long
    // string, and sorts "a" before "z long key, not inline" at the top level.
    auto doc = parsed(R"({"z long key, not inline":[{"b":"a long string, not held inline","a":1,"b":2}],"a":0})");
    json::normalize(doc);
    // The copy is taken after normalising, and the document is then destroyed with the scope, so
    // the copy must hold the normalised contents on its own.
    copy = doc;
  }
  EXPECT_EQ(written(*copy), R"({"a":0,"z long key, not inline":[{"a":1,"b":2}]})");
  EXPECT_EQ(debug_form(*copy), R"(Object {"a": Number(0), "z long key, not inline": Array [Object {"a": Number(1), "b": Number(2)}]})");
}

// Storage given to a document after parsing is its own to free (a leak check
// finds it otherwise); equality looks at contents, not at where they are stored.
TEST(JsonValue, ChangedDocumentFreesWhatItWasGiven) {
  auto doc = parsed(kSecond);
  // The array grows after parsing, with a string whose storage did not come from the document.
  doc.as_array().push_back(json::BufferedValue("a string added after parsing, not inline"));
  doc.as_array()[0] = json::BufferedValue(json::BufferedValue::Array{"an array built apart, not inline"});
  EXPECT_EQ(written(doc),
            R"([["an array built apart, not inline"],null,true,"a string added after parsing, not inline"])");

  auto replaced = parsed(kFirst);
  replaced = json::BufferedValue(std::string("a root replaced by a string, not inline"));
  // Replacing the whole root frees the parsed object. A std::string and a string literal give
  // equal values.
  EXPECT_EQ(replaced, json::BufferedValue("a root replaced by a string, not inline"));

  // This value is built from an initializer list, not parsed, yet it equals the parsed kSecond
  // because equality compares contents.
  const json::BufferedValue built(json::BufferedValue::Array{"a long string in an array, not inline", nullptr, true});
  EXPECT_EQ(parsed(kSecond), built);
  EXPECT_NE(parsed(kFirst), built);
}

}  // namespace
}  // namespace jt
