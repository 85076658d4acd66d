#!/usr/bin/python3
"""Tests scripts/check-file-locals on small sources: which names it takes for
file-local, and which pairs of sources of one target it reports.

    check_file_locals_test.py

Prints each case that failed and exits 1, or prints "ok" and exits 0.
"""
import importlib.machinery
import importlib.util
import os
import sys

SOURCE_DIR = os.environ.get("Q7_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
loader = importlib.machinery.SourceFileLoader(
    "check_file_locals", os.path.join(SOURCE_DIR, "scripts", "check-file-locals"))
spec = importlib.util.spec_from_loader("check_file_locals", loader)
check = importlib.util.module_from_spec(spec)
loader.exec_module(check)

# (what, source, the file-local names it declares as "scope::name")
CASES = [
    ("an anonymous namespace's functions, types, aliases, variables and plain enumerators", r"""
namespace q7::gui {
namespace {
using Names = std::vector<std::string>;
struct Row { int a; };
enum Kind { first, second = 2 };
enum class Scoped { inside };
template <class T> T twice(T value) { return value + value; }
const auto square = [](int x) { return x * x; };
constexpr std::array<int, 2> kPair{1, 2};
std::string text = "namespace { int fake; }";
auto trailing(int x) -> int { return x; }
} // namespace
} // namespace q7::gui
""", {"q7::gui::Names", "q7::gui::Row", "q7::gui::Kind", "q7::gui::first", "q7::gui::second",
      "q7::gui::Scoped", "q7::gui::twice", "q7::gui::square", "q7::gui::kPair", "q7::gui::text",
      "q7::gui::trailing"}),
    ("static, const and constexpr at namespace scope, but not what has external linkage", r"""
namespace q7 {
static int counter = 0;
static void helper() {}
constexpr double kInf = 1.0 / 0.0;
const int kLimit = 3;
char* const kFixed = nullptr;
const char* kPointer = "x";
extern const int kShared;
inline constexpr int kEverywhere = 1;
int global = 2;
void visible() {}
constexpr int twice(int x) { return 2 * x; }
struct Type { static int member; static void method(); };
void Type::method() { static int calls = 0; }
} // namespace q7
""", {"q7::counter", "q7::helper", "q7::kInf", "q7::kLimit", "q7::kFixed"}),
    ("macros at namespace scope declare nothing; comments and strings hide nothing", r"""
namespace {
TEST(Suite, Case) { const int local = 1; }
INSTANTIATE_TEST_SUITE_P(Values, Suite, ::testing::Values(1, 2));
/* } namespace { */
// }
const char* kText = R"(
}
namespace {
)";
int afterAll() { return '}'; }
} // namespace
""", {"kText", "afterAll"}),
]


def main():
    failed = 0
    for what, source, expected in CASES:
        got = {f"{scope}::{name}" if scope else name for scope, name in check.file_locals(source)}
        if got != expected:
            failed += 1
            print(f"FAIL {what}:\n  missing {sorted(expected - got)}\n  extra   {sorted(got - expected)}")

    sources = {
        "a/One.cpp": "namespace q7 { namespace { int helper(int); using Bytes = std::vector<int>; } }",
        "a/Two.cpp": "namespace q7 { namespace { long helper(long); using Bytes = std::vector<int>; } }",
        "a/Three.cpp": "namespace q7::gui { namespace { int helper(int); using Bytes = std::string; } }",
        "b/Other.cpp": "namespace q7 { namespace { int helper(int); } }",
    }
    targets = {"one": ["a/One.cpp", "a/Two.cpp", "a/Three.cpp"], "other": ["a/One.cpp", "b/Other.cpp"]}
    expected = ["one: q7::helper in a/One.cpp, a/Two.cpp", "other: q7::helper in a/One.cpp, b/Other.cpp"]
    got = check.clashes(targets, lambda source: sources[source])
    if got != expected:
        failed += 1
        print(f"FAIL pairs of sources:\n  expected {expected}\n  got      {got}")
    if failed:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
