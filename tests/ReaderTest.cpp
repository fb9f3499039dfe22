#include <gtest/gtest.h>
#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "util/LineGrammar.h"
#include "util/LineSource.h"
#include "util/NumberScan.h"
#include "util/Reader.h"

namespace sampling {
namespace {

using namespace std::literals;  // "..."s and "..."sv keep embedded NUL bytes

// Printable form of a token for failure messages.
std::string shown(std::string_view text) {
    constexpr std::string_view kControls = "\t\n\r\v\f\0"sv;
    constexpr std::string_view kEscapes = "tnrvf0";
    std::string out = "\"";
    for (const char c : text) {
        const std::size_t k = kControls.find(c);
        if (k == std::string_view::npos) {
            out += c;
        } else {
            out += '\\';
            out += kEscapes[k];
        }
    }
    return out + "\"";
}

// Same double, bit for bit; any two NaNs count as the same.
bool sameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// ScanNumber must agree with the C library's "%lf" on the token: same success, same consumed
// length, same value. It is also checked without a value pointer, from an offset, and on views
// followed by bytes that would extend the number (so a read past the end of the view shows).
::testing::AssertionResult agreesWithC(const std::string& token) {
    double cValue = 0.0;
    int cEnd = -1;
    const bool cOk = std::sscanf(token.c_str(), "%lf%n", &cValue, &cEnd) == 1;

    const std::string backing = "#" + token + "7";
    const std::string_view view = std::string_view(backing).substr(1, token.size());
    double value = 0.0;
    const std::size_t end = ScanNumber(view, 0, &value);
    const bool ok = end != std::string_view::npos;

    if (ok != cOk) {
        return ::testing::AssertionFailure()
               << shown(token) << ": C " << (cOk ? "reads it" : "fails") << ", ScanNumber "
               << (ok ? "reads it" : "fails");
    }
    if (ok) {
        if (end != static_cast<std::size_t>(cEnd)) {
            return ::testing::AssertionFailure()
                   << shown(token) << ": C stops at " << cEnd << ", ScanNumber at " << end;
        }
        if (!sameDouble(value, cValue)) {
            char both[128];
            std::snprintf(both, sizeof both, "C %a, ScanNumber %a", cValue, value);
            return ::testing::AssertionFailure() << shown(token) << ": " << both;
        }
    }
    const std::string otherTail = token + "y";
    if (ScanNumber(std::string_view(otherTail).substr(0, token.size()), 0, nullptr) != end) {
        return ::testing::AssertionFailure()
               << shown(token) << ": result depends on what follows the view";
    }
    if (ScanNumber(view, 0, nullptr) != end) {
        return ::testing::AssertionFailure()
               << shown(token) << ": result depends on the value pointer";
    }
    const std::size_t fromOffset =
        ScanNumber(std::string_view(backing).substr(0, token.size() + 1), 1, nullptr);
    if (fromOffset != (ok ? end + 1 : std::string_view::npos)) {
        return ::testing::AssertionFailure()
               << shown(token) << ": result depends on the start offset";
    }
    return ::testing::AssertionSuccess();
}

// Reports the first few disagreements only: one systematic fault would otherwise flood the log.
void expectAllAgreeWithC(const std::vector<std::string>& tokens) {
    int mismatches = 0;
    for (const std::string& token : tokens) {
        const ::testing::AssertionResult result = agreesWithC(token);
        if (!result) {
            ADD_FAILURE() << result.message();
            if (++mismatches == 20) return;
        }
    }
}

TEST(ScanNumber, AgreesWithCOnHandPickedTokens) {
    // Packed rows of tokens read better than one token per line.
    // clang-format off
    const std::vector<std::string> tokens = {
        // plain decimals, signs, partial tokens
        "0", "-0", "+0", "1", "+1", "-1", "12.5", ".5", "5.", "-.5", "+.5e1", "1.0abc", "1e5",
        "1E5", "1e+5", "1e-5", "1e", "1e+", "1e-", "1E+x", "1.e3", ".e3", "e3", ".", "-", "+",
        "+-1", "-+1", "--1", "1..2", "1.2.3", "1e5e5", "1e5.5", "2.5e3", "-1E-2", "1,5", "00012",
        "0.000", "1 2", "x", "", "abc", "(1)",
        // hexadecimal
        "0x1p3", "0X1P3", "0x.8", "0x", "0X", "0x.", "0x.p1", "0xp1", "0x1p", "0x1p+", "0x1p-2",
        "-0x1.8p1", "+0xAbC.dEfp-4", "0x1g", "0xg", "0x1e3", "0x1.fffffffffffffp1023",
        "0x1.fffffffffffff8p1023", "0x1p1024", "0x1p-1074", "0x1p-1075", "0x1.8p-1075",
        "0x0.0000000000001p-1022", "00x1", "0x0x1", "-0x", "0x1P3x",
        // infinities and NaNs
        "inf", "INF", "Inf", "-inf", "+inf", "infinity", "INFINITY", "-InFiNiTy", "infinit",
        "infinityx", "infx", "in", "i", "-i", "nan", "NAN", "-nan", "+NaN", "na", "n", "nanx",
        "nan(123)", "nan()", "-nan(abc)", "nan(", "inf(1)",
        // range limits, subnormals and rounding
        "1e400", "-1e400", "1e-400", "-1e-400", "1e308", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.7976931348623159e308", "2.2250738585072014e-308",
        "2.2250738585072011e-308", "4.9406564584124654e-324", "2.4703282292062327e-324",
        "2.4703282292062328e-324", "5e-324", "3e-324", "1e-320", "9007199254740993",
        "9007199254740993.0000000000000000000000000001", "0.1", "0.30000000000000004",
        "123456789012345678901234567890", std::string("1").append(400, '0'),
        std::string("0.").append(400, '0').append("1"), std::string(800, '9').append("e-800"), "1e2147483647",
        "1e-2147483648", "1e99999999999999999999", "1e-99999999999999999999", "0e99999999999",
        // around the exact conversion's bounds: 2^53, 19 and 20 digits, powers up to 10^22
        "9007199254740992", "9007199254740992e22", "9007199254740992e-22", "9007199254740992e23",
        "9007199254740991.5", "900719925474099.3e-7", "1234567890123456789", "12345678901234567890",
        "18446744073709551616", "18446744073709551615e-30", "0.0000000000000000001",
        "0.00000000000000000001", "000000000000000000001", "0000000000000000000.1e1",
        // exponents and fraction zeros beyond any count kept exactly
        std::string("0.").append(99999, '0').append("1e1000000"),
        std::string("0.").append(99990, '0').append("123e1000005"),
        std::string("0.").append(99987, '0').append("123e100005"),
        std::string("0.").append(200000, '0').append("1e200000"),
        std::string("1").append(30, '0').append("e-1000030"),
        "1e0000000000000000000000000000001", "-0.000e999999999",
        // white space that the conversion skips first
        " 1", "\t1", "\n1", "\r1", "\v1", "\f1", " \t\n\r\v\f-2.5", "   ", "\n", " x", " .",
    };
    // clang-format on
    expectAllAgreeWithC(tokens);
}

// Random strings over the characters that number syntax uses, so that prefixes of decimals,
// hexadecimals, exponents, infinities and NaNs meet in every combination.
TEST(ScanNumber, AgreesWithCOnRandomStrings) {
    std::mt19937 rng(20240611u);
    const std::string_view alphabet = "0123456789.eE+-xXpPaAbBfFinINtTyY() \t";
    const std::string_view spaces = " \t\n\r\v\f";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> pickSpace(0, spaces.size() - 1);
    std::uniform_int_distribution<int> length(0, 14);
    std::uniform_int_distribution<int> leading(0, 5);  // 0 to 2 white-space characters, mostly 0
    std::vector<std::string> tokens;
    for (int k = 0; k < 60000; ++k) {
        std::string token;
        for (int w = leading(rng) - 3; w > 0; --w) token += spaces[pickSpace(rng)];
        for (int c = length(rng); c > 0; --c) token += alphabet[pick(rng)];
        tokens.push_back(std::move(token));
    }
    expectAllAgreeWithC(tokens);
}

std::string randomDigits(std::mt19937& rng, int count, std::string_view digits) {
    std::uniform_int_distribution<std::size_t> pick(0, digits.size() - 1);
    std::string out;
    for (int i = 0; i < count; ++i) out += digits[pick(rng)];
    return out;
}

// Well-formed numbers with many digits and exponents around the limits of double: here the
// value, not the syntax, must match bit for bit (correct rounding, subnormals, overflow).
TEST(ScanNumber, AgreesWithCOnRandomWellFormedNumbers) {
    std::mt19937 rng(7331u);
    std::uniform_int_distribution<int> coin(0, 1);
    std::uniform_int_distribution<int> sign(0, 2);
    std::uniform_int_distribution<int> shortDigits(0, 25);
    std::uniform_int_distribution<int> longDigits(0, 400);
    std::uniform_int_distribution<int> decimalExponent(-420, 420);
    std::uniform_int_distribution<int> binaryExponent(-1150, 1100);
    std::vector<std::string> tokens;
    for (int k = 0; k < 20000; ++k) {
        std::string token = std::string(1, "+- "[sign(rng)]);
        if (token == " ") token.clear();
        const bool hex = k % 4 == 3;
        std::uniform_int_distribution<int>& digitCount = k % 10 == 0 ? longDigits : shortDigits;
        const std::string_view digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
        if (hex) token += coin(rng) ? "0x" : "0X";
        token += randomDigits(rng, digitCount(rng), digits);
        if (coin(rng)) {
            token += '.';
            token += randomDigits(rng, digitCount(rng), digits);
        }
        if (coin(rng)) {
            token += hex ? (coin(rng) ? "p" : "P") : (coin(rng) ? "e" : "E");
            const int exponent = hex ? binaryExponent(rng) : decimalExponent(rng);
            if (exponent >= 0 && coin(rng)) token += '+';
            token += std::to_string(exponent);
        }
        tokens.push_back(std::move(token));
    }
    expectAllAgreeWithC(tokens);
}

// Digit runs of every length from 0 to 20 before and after the point, each ended by a byte that
// borders the digits ('/' and ':', the blanks, high bytes) or by more of the number, so that the
// plain decimals' own reading ends where the C library's does and rounds as it does across its
// bounds (2^53, 19 digits, 10^22).
TEST(ScanNumber, AgreesWithCOnDigitRunsOfEveryLength) {
    const std::string_view runDigits = "98765432109876543210";
    const std::string ends[] = {"", " ", "\t", "\n", "/", ":", "0", "\xff", "\xfa", ".", "e1"};
    std::vector<std::string> tokens;
    for (std::size_t whole = 0; whole <= runDigits.size(); ++whole) {
        for (std::size_t part = 0; part <= runDigits.size(); part += (part < 10 ? 1 : 5)) {
            for (const std::string& end : ends) {
                for (const char* sign : {"", "-"}) {
                    std::string token = sign + std::string(runDigits.substr(0, whole));
                    if (part > 0 || whole % 3 == 0) {
                        token += '.';
                        token += runDigits.substr(runDigits.size() - part);
                    }
                    tokens.push_back(token + end);
                }
            }
        }
    }
    // Leading zeros, all-zero runs, -0.0, the largest exact integer, subnormals, the largest.
    for (const char* token :
         {"00000000", "000000000", "-0.00000000", "0000000000000000001", "00000000.00000001e22",
          "9007199254740992", "9007199254740993", "99999999.99999999", "12345678e-22",
          "1234567890123456789e-22", "4.94065645841246544e-324", "1.79769313486231570e308",
          "0.0000000000000000000000000000000000000000000000000000000000000000000000000001"}) {
        tokens.emplace_back(token);
    }
    expectAllAgreeWithC(tokens);
}

// Exact decimal expansions of the midpoints between neighbouring doubles, and the same nudged
// just above and below: the hardest inputs for correct rounding.
TEST(ScanNumber, AgreesWithCOnHalfwayDecimals) {
    std::mt19937_64 rng(99u);
    // below the largest double, so that its upper neighbour is finite
    std::uniform_int_distribution<std::uint64_t> bits(0, 0x7feffffffffffffeULL);
    std::vector<std::string> tokens;
    for (int k = 0; k < 1500; ++k) {
        const double low = std::bit_cast<double>(bits(rng));
        const double high = std::nextafter(low, std::numeric_limits<double>::infinity());
        const long double mid = (static_cast<long double>(low) + high) / 2;
        std::vector<char> text(1300);
        std::snprintf(text.data(), text.size(), "%.1100Le", mid);
        std::string exact = text.data();
        const std::size_t e = exact.find('e');
        tokens.push_back(exact);
        tokens.push_back(exact.substr(0, e) + "1" + exact.substr(e));  // just above halfway
        // just below halfway: the expansion cut to 25 significant digits
        tokens.push_back(exact.substr(0, 26) + exact.substr(e));
    }
    expectAllAgreeWithC(tokens);
}

TEST(ScanNumber, StartsAtTheGivenPosition) {
    double value = 0.0;
    EXPECT_EQ(ScanNumber("ab  -12.5xy", 2, &value), 9u);
    EXPECT_EQ(value, -12.5);
    EXPECT_EQ(ScanNumber("12", 2, &value), std::string_view::npos);
    EXPECT_EQ(ScanNumber("", 0, &value), std::string_view::npos);
}

TEST(ReturnColonne, CountsLeadingTokensThatBeginWithANumber) {
    struct Case {
        std::string line;
        int expected;
    };
    const Case cases[] = {
        {"", 0},
        {"1", 1},
        {"1 2 3", 3},
        {"\t 1\t\t2  3  ", 3},
        {"1 2 3\n", 3},
        {"1 x 2", 1},  // counting stops at the first token without a number
        {"x 1 2", 0},
        {"1 2 x\n", 2},
        {"1.0abc 2", 2},  // a token need only begin with a number
        {"1,2,3", 1},
        {"1 , 2", 1},
        {"2.5e3 -1E-2", 2},
        {"inf -nan 0x1p3 +.5", 4},
        {"1e 2", 2},
        {"- 1", 0},
        {"1 2\r\n", 2},  // a carriage return ends the count
        {"1 2 \r\n", 2},
        {"1\t2\t\r", 2},
        {"\r\n", 0},
        {"1 \n2", 2},  // line feeds after a separator are skipped
        {"1 \n\n \n", 1},
        {"1 \n 2 3", 3},
        {"1\n2", 1},    // a line feed alone is no separator
        {"1\v2 3", 2},  // vertical tab and form feed are no separators
        {"1\f 3", 2},
        {"1 \r 2", 3},  // the conversion skips the carriage return: 2 counts twice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.line));
        EXPECT_EQ(ReturnColonne(c.line.c_str()), c.expected);
        EXPECT_EQ(ReturnColonne(std::string_view(c.line)), c.expected);
    }
}

TEST(ReturnColonne, AbsentLineCountsZero) {
    EXPECT_EQ(ReturnColonne(static_cast<const char*>(nullptr)), 0);
}

TEST(ReturnColonne, CStringEndsAtNul) {
    const std::string line = "1 2\0 3 4"s;
    EXPECT_EQ(ReturnColonne(line.c_str()), 2);
}

TEST(endsData, TakesShortLinesOfBlanksUpToTheirNul) {
    struct Case {
        std::string line;
        bool ends;
    };
    const Case cases[] = {
        {"", true},
        {"\n", true},
        {" \t\r\n", true},
        {"        \n", true},   // 9 characters, the line feed included
        {"         \n", false},  // 10
        {"0\n", false},
        {"x\n", false},
        {"\0\n"s, true},          // a C string ends at the NUL: nothing before it
        {"  \0 1\n"s, false},     // a digit after the NUL: text in UTF-16
        {"  \0 x\n"s, true},
        {"\0          1\n"s, false},
        {"          \0\n"s, false},  // 10 blanks before the NUL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.line));
        EXPECT_EQ(endsData(c.line), c.ends);
    }
}

// The common line's count and values, read in one go, are those of the column count and of
// one conversion after the other.
TEST(readLine, CountsAsReturnColonneAndReadsAsScanNumber) {
    const std::string lines[] = {
        "", "1", "1 2 3\n", "\t 1\t\t2  3  \n", "1 2\r\n", "1 2 \r\n", "-0 +5 .5 5. 1e3\n",
        "1e400 2\n", "1 x 2", "1,2", "1.0abc 2", "inf 2\n", "0x10 1\n", "1 \r 2\n", "1 \n2",
        "1\v2 3", "1 2\0 3\n"s, "12345678901234567890 1\n", "1e-400 -1e-400\n",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(shown(line));
        std::vector<double> plain;
        const LineRead read = readLine(line, plain, kMaxValuesPerRow);
        const std::string_view text = upToNul(line);
        EXPECT_EQ(read.count, ReturnColonne(text));
        if (read.plainCount < 0) continue;
        EXPECT_EQ(read.plainCount, read.count);
        ASSERT_EQ(plain.size(), static_cast<std::size_t>(read.count));
        std::size_t pos = 0;
        for (const double value : plain) {
            double expected = 0.0;
            pos = ScanNumber(line, pos, &expected);
            ASSERT_NE(pos, kNoNumber);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(expected));
        }
    }
}

TEST(walkDataLines, StopsAtTheDataEndOrAtAnotherCount) {
    struct Case {
        std::string text;
        std::optional<int> expected;  // the first line's count, when known before
        int lines;
        int count;
        bool ended;
        bool mismatched;
        int mismatchCols;
    };
    const Case cases[] = {
        {"", std::nullopt, 0, 0, false, false, 0},
        {"1 2\n3 4\n", std::nullopt, 2, 2, false, false, 0},
        {"1 2\n3 4", std::nullopt, 2, 2, false, false, 0},
        {"1 2\n\n3 4\n", std::nullopt, 1, 2, true, false, 0},
        {"\n1 2\n", std::nullopt, 0, 0, true, false, 0},
        {"1 2\n3\n", std::nullopt, 1, 2, false, true, 1},
        {"x y\n1 2\n", std::nullopt, 1, 0, false, true, 2},
        {"1 2\n", 3, 0, 3, false, true, 2},
        {"1 2 3\n4 5 6\n \n", 3, 2, 3, true, false, 0},
        {"1 2\r\n3 4\r\n\r\n", std::nullopt, 2, 2, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.text));
        TextLines lines(c.text);
        std::vector<int> taken;
        const LineWalk walk = walkDataLines(
            lines,
            c.expected,
            [](std::string_view line) { return ReturnColonne(upToNul(line)); },
            [&](std::string_view /*line*/, int /*count*/, int index) { taken.push_back(index); });
        EXPECT_EQ(walk.lines, c.lines);
        EXPECT_EQ(walk.count, c.count);
        EXPECT_EQ(walk.ended, c.ended);
        EXPECT_EQ(walk.mismatched, c.mismatched);
        EXPECT_EQ(walk.mismatchCols, c.mismatchCols);
        // Every data line is taken once, in order; the line that stops the walk is not.
        ASSERT_EQ(taken.size(), static_cast<std::size_t>(c.lines));
        for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], static_cast<int>(i));
    }
}

// A line of n values "0 1 2 ... n-1" with its line feed: far longer than any line buffer.
std::string longLine(int n) {
    std::string line;
    for (int j = 0; j < n; ++j) line += std::to_string(j) + (j + 1 < n ? " " : "\n");
    return line;
}

struct DimensionCase {
    const char* name;
    std::string text;
    int result;
    int rows;
    int cols;
};

const std::vector<DimensionCase>& dimensionCases() {
    static const std::vector<DimensionCase> cases = {
        {"empty file", "", 0, 0, 0},
        {"one row", "1 2 3\n", 1, 1, 3},
        {"missing last line feed", "1 2\n3 4", 2, 2, 2},
        {"first line empty", "\n1 2\n3 4\n", 0, 0, 0},
        {"first line of blanks", " \t  \n1 2\n", 0, 0, 0},
        {"first line a carriage return", "\r\n1 2\n", 0, 0, 0},
        {"trailing empty lines", "1 2\n3 4\n\n\n", 2, 2, 2},
        {"data after a short blank line are ignored", "1 2\n3 4\n \nx y z\n5\n", 2, 2, 2},
        {"CRLF line endings", "1 2\r\n3 4\r\n\r\n5 6 7\r\n", 2, 2, 2},
        {"header of words", "x y z\n1 2 3\n4 5 6\n", -1, 1, 3},
        {"all lines without numbers", "x y\nz w\n", 2, 2, 0},
        {"9 blank characters end the data", "1 2\n" + std::string(8, ' ') + "\n3\n", 1, 1, 2},
        {"9 blanks without line feed end the data", "1 2\n" + std::string(9, ' '), 1, 1, 2},
        {"10 blanks count 0 columns", "1 2\n \t\r" + std::string(6, ' ') + "\n3 4\n", -1, 1, 0},
        {"long blank line at the end", "1 2\n" + std::string(10, ' '), -1, 1, 0},
        {"short line with a digit is data", "1\n2\n", 2, 2, 1},
        {"fewer values later", "1 2 3\n4 5 6\n7 8\n", -1, 2, 2},
        {"more values later", "1 2\n3 4 5\n", -1, 1, 3},
        {"comma-separated values", "1,2,3\n4,5,6\n", 2, 2, 1},
        {"trailing text", "1 2 x\n3 4\n", 2, 2, 2},
        {"exponents", "2.5e3 -1E-2\n", 1, 1, 2},
        {"NUL ends a line", "1 2\0 3\n4 5\n"s, 2, 2, 2},
        // A line that is empty as a C string ends the data, unless a digit follows its NUL.
        {"NUL at the start of a line counts 0 columns", "1 2\n\0 3 4\n5 6\n"s, -1, 1, 0},
        {"UTF-16 text", "1\0 \0002\0\n\0003\0 \0004\0\n\0"s, -1, 1, 0},
        {"NUL padding ends the data", "1 2\n3 4\n\0\0\0\0\0\0\0\0\0\0\0\0"s, 2, 2, 2},
        {"NUL and blanks end the data", "1 2\n \0 x\n5 6 7\n"s, 1, 1, 2},
        {"lines longer than any buffer", longLine(3000) + longLine(3000), 2, 2, 3000},
        {"long line after short ones", "1 2\n" + longLine(5000), -1, 1, 5000},
    };
    return cases;
}

TEST(ExtraitDimensionText, ScansRowsAndColumns) {
    for (const DimensionCase& c : dimensionCases()) {
        SCOPED_TRACE(c.name);
        int rows = -7;
        int cols = -7;
        EXPECT_EQ(ExtraitDimensionText(c.text, rows, cols), c.result);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(cols, c.cols);
    }
}

// A private directory for the file tests, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = ::testing::TempDir() + "reader-test-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    // Writes `content` byte for byte to a new file and returns its path.
    [[nodiscard]] std::string write(const std::string& name, const std::string& content) const {
        const std::string file = path_ + "/" + name;
        std::ofstream out(file, std::ios::binary);
        out << content;
        return file;
    }

  private:
    std::string path_;
};

TEST(ExtraitDimensionFile, ScansRowsAndColumns) {
    const ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    // A line far longer than the file reader's chunk must stay one row as well.
    std::vector<DimensionCase> cases = dimensionCases();
    cases.push_back(
        {"line longer than a read chunk", longLine(30000) + longLine(30000), 2, 2, 30000});
    int index = 0;
    for (const DimensionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("data" + std::to_string(index++) + ".txt", c.text);
        int rows = -7;
        int cols = -7;
        EXPECT_EQ(ExtraitDimensionFile(path, rows, cols), c.result);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(cols, c.cols);
    }
}

TEST(ExtraitDimensionFile, UnreadablePathLeavesOutputsUntouched) {
    const ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const std::string& path : {dir.path() + "/missing.txt", dir.path()}) {
        SCOPED_TRACE(path);
        int rows = 77;
        int cols = 88;
        EXPECT_EQ(ExtraitDimensionFile(path, rows, cols), -1);
        EXPECT_EQ(rows, 77);
        EXPECT_EQ(cols, 88);
    }
}

struct ValuesCase {
    const char* name;
    std::string text;
    int rows;
    int cols;
    int matrixCols;
    int result;
    std::vector<double> expected;  // the matrix, row-major, when the result is 1
};

const std::vector<ValuesCase>& valuesCases() {
    static const std::vector<ValuesCase> cases = {
        {"exponents", "2.5e3 -1E-2\n", 1, 2, 2, 1, {2500.0, -0.01}},
        {"row after row", "1 2\n3\t4\n", 2, 2, 2, 1, {1, 2, 3, 4}},
        {"CRLF and trailing blank lines", "1 2\r\n3 4\r\n\r\n", 2, 2, 2, 1, {1, 2, 3, 4}},
        {"missing last line feed", "1 2\n3 4", 2, 2, 2, 1, {1, 2, 3, 4}},
        {"all white space skipped", "\v\f 1\t\v\f 2\r\n", 1, 2, 2, 1, {1, 2}},
        {"a carriage return inside the line", "\v\f 1\t\r\f 2\r\n", 1, 2, 2, 0, {}},
        {"a row never reads on into the next line", "1\n2\n", 1, 2, 2, 0, {}},
        {"number syntax", "+1.5 .5 0x1p3 -0x.8 1.", 1, 5, 5, 1, {1.5, 0.5, 8.0, -0.5, 1.0}},
        {"underflow is finite", "1e-400 5e-324\n", 1, 2, 2, 1, {0.0, 0x1p-1074}},
        {"reading stops after rows x cols", "1 2\n3 4\njunk\n", 2, 2, 2, 1, {1, 2, 3, 4}},
        {"later rows are not read", "1 2\nx y\n", 1, 2, 2, 1, {1, 2}},
        {"extra columns dropped", "1 2 3 4\n5 6 7 8\n", 2, 4, 2, 1, {1, 2, 5, 6}},
        {"text after the last value read", "1 2\n3 4 x\n", 2, 2, 2, 1, {1, 2, 3, 4}},
        {"number that does not fill its token, last", "1 2.0abc\n", 1, 2, 2, 1, {1, 2}},
        {"text inside the data", "1 2 x\n3 4\n", 2, 2, 2, 0, {}},
        {"number that does not fill its token", "1.0abc 2\n", 1, 2, 2, 0, {}},
        {"comma-separated values", "1,2,3\n4,5,6\n", 2, 1, 1, 0, {}},
        {"dropped column still checked", "1 2 3 x\n5 6 7 8\n", 2, 4, 2, 0, {}},
        {"too few values", "1 2\n3\n", 2, 2, 2, 0, {}},
        {"empty text", "", 1, 1, 1, 0, {}},
        {"nan", "1 nan\n", 1, 2, 2, 0, {}},
        {"negative nan", "-nan 1\n", 1, 2, 2, 0, {}},
        {"inf", "inf 1\n", 1, 2, 2, 0, {}},
        {"negative infinity", "1 -Infinity\n", 1, 2, 2, 0, {}},
        {"overflow", "1e400 1\n", 1, 2, 2, 0, {}},
        {"negative overflow", "1 -1e400\n", 1, 2, 2, 0, {}},
        {"hexadecimal overflow", "0x1p1024\n", 1, 1, 1, 0, {}},
        {"non-finite value in a dropped column", "1 2 3 inf\n5 6 7 8\n", 2, 4, 2, 0, {}},
        {"NUL is no white space", "1 2\0 3\n4 5\n"s, 2, 2, 2, 0, {}},
        {"NUL after the last value read", "1 2\n3 4\0 5\n"s, 2, 2, 2, 1, {1, 2, 3, 4}},
        // The row ends at its NUL, as its column count does: what follows is not looked at.
        {"digit right after the NUL of the last row read", "1 2\n3 4\0005\n"s, 2, 2, 2, 1,
         {1, 2, 3, 4}},
        {"carriage return after the NUL of the last row read", "1 2\n3 4\0\r\r\n"s, 2, 2, 2, 1,
         {1, 2, 3, 4}},
    };
    return cases;
}

void expectValues(const ValuesCase& c, int result, const Matrix& matrix) {
    EXPECT_EQ(result, c.result);
    if (c.result != 1 || result != 1) return;
    for (int i = 0; i < c.rows; ++i) {
        for (int j = 0; j < c.matrixCols; ++j) {
            const double expected = c.expected[static_cast<std::size_t>(i * c.matrixCols + j)];
            EXPECT_TRUE(sameDouble(matrix.at(i, j), expected))
                << "at (" << i << ", " << j << "): " << matrix.at(i, j) << " instead of "
                << expected;
        }
    }
}

TEST(LitText2DS, ReadsValuesRowAfterRow) {
    for (const ValuesCase& c : valuesCases()) {
        SCOPED_TRACE(c.name);
        Matrix matrix = Reservmemdouble(c.rows, c.matrixCols);
        expectValues(c, LitText2DS(c.text, c.rows, c.cols, matrix), matrix);
    }
}

TEST(LitFichier2DS, ReadsValuesRowAfterRow) {
    const ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    int index = 0;
    for (const ValuesCase& c : valuesCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("data" + std::to_string(index++) + ".txt", c.text);
        Matrix matrix = Reservmemdouble(c.rows, c.matrixCols);
        expectValues(c, LitFichier2DS(path, c.rows, c.cols, matrix), matrix);
    }
}

// Lines longer than any buffer: every value lands in its own row and column.
TEST(LitFichier2DS, ReadsLongLinesWhole) {
    const ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    constexpr int kCols = 30000;
    const std::string path = dir.write("long.txt", longLine(kCols) + longLine(kCols));
    Matrix matrix = Reservmemdouble(2, kCols);
    ASSERT_EQ(LitFichier2DS(path, 2, kCols, matrix), 1);
    int wrong = 0;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < kCols; ++j) wrong += matrix.at(i, j) != static_cast<double>(j) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(LitFichier2DS, UnreadablePathFails) {
    const ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const std::string& path : {dir.path() + "/missing.txt", dir.path()}) {
        SCOPED_TRACE(path);
        Matrix matrix = Reservmemdouble(1, 1);
        EXPECT_EQ(LitFichier2DS(path, 1, 1, matrix), 0);
    }
}

// A line whose token count differs from the values it holds would shift every later row into
// the wrong place: the value pass refuses it instead.
TEST(LitText2DS, RefusesLinesWhoseValuesDoNotMatchTheirCount) {
    const char* texts[] = {
        "1-2 3\n4 5\n7 9\n",    // 2 tokens, 3 values: -2 would open the next row
        "1.5.5 2\n3 4\n5 6\n",  // 1.5 and .5
        "1\v2 3\n4\v5 6\n",     // a vertical tab is no token separator
        "1 \r 2\n3 \r 4\n",     // 3 tokens counted, 2 values held
        // On the last row, whose rest is never read, a token with two numbers still fails, and
        // so does a carriage return inside the line.
        "1 2\n1-2 3\n",
        "1 2\n3 4/5\n",
        "1 2\n3 4e5e6\n",
        "1\n2\n3x4\n",
        "1 2\r3 5\r4 1\r",     // lines ended by CR alone: one line of 4 tokens, 6 numbers
        "1 2 \r3 4 \r5 6 \r",  // the same with a blank before each CR: 6 tokens
        "1\t2\t\r3\t4\t\r",
        "1 2\r 3 4\r",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(shown(text));
        int rows = 0;
        int cols = 0;
        ASSERT_GT(ExtraitDimensionText(text, rows, cols), 0);
        Matrix data(rows, cols);
        EXPECT_EQ(LitText2DS(text, rows, cols, data), 0);
    }
}

// Comma-separated values: the fields, quoted or not, with blanks around them; a first line that
// is not all numbers is the header; LF or CR LF; a byte order mark in front. A field that fails
// names its line (the header counted) and column.
struct CsvCase {
    const char* name;
    std::string text;
    int scan;                 ///< the row count, or -1
    int cols;                 ///< the column count (of the line that differs, for -1)
    std::vector<double> values;  ///< row after row, when they are read
    std::optional<std::string> header = std::nullopt;
    ReadFault::Kind fault = ReadFault::Kind::kNone;
    long long line = 0;                          ///< the line the fault names
    RowFault::Kind row = RowFault::Kind::kNone;  ///< why a row fails
    int column = 0;                              ///< the 0-based column that fails
    std::string token = "";                      ///< the text that fails
};

std::vector<CsvCase> csvCases() {
    using F = ReadFault::Kind;
    using R = RowFault::Kind;
    return {
        {"NoHeader", "1,2\n3,4\n", 2, 2, {1, 2, 3, 4}},
        {"Header", "x,y\n1,2\n3,4\n", 2, 2, {1, 2, 3, 4}, "x,y"},
        {"QuotedHeaderWithComma", "\"a, b\",c\n1,2\n", 1, 2, {1, 2}, "\"a, b\",c"},
        {"EscapedQuoteInHeader", "\"a \"\"b\"\"\",c\n1,2\n", 1, 2, {1, 2}, "\"a \"\"b\"\"\",c"},
        {"QuotedNumbers", "\"1\",\" 2 \"\n\"3\" , 4\n", 2, 2, {1, 2, 3, 4}},
        {"BlanksAroundFields", " 1 ,\t2\n3,4 \n", 2, 2, {1, 2, 3, 4}},
        {"Crlf", "x,y\r\n1,2\r\n3,4\r\n", 2, 2, {1, 2, 3, 4}, "x,y"},
        {"ByteOrderMark", "\xEF\xBB\xBF" "1,2\n3,4\n", 2, 2, {1, 2, 3, 4}},
        {"ByteOrderMarkAndHeader", "\xEF\xBB\xBFx,y\n1,2\n", 1, 2, {1, 2}, "x,y"},
        {"NoFinalLineFeed", "1,2\n3,4", 2, 2, {1, 2, 3, 4}},
        {"ExponentsAndSigns", "1e3,-2.5\n+3,.5\n", 2, 2, {1000, -2.5, 3, 0.5}},
        {"OneColumn", "v\n1\n2\n", 2, 1, {1, 2}, "v"},
        {"BlankLineEndsTheData", "1,2\n\n3,4\n", 1, 2, {1, 2}},
        {"OnlyAHeader", "x,y\n", 0, 0, {}, "x,y"},
        {"EmptyFile", "", 0, 0, {}},
        {"ByteOrderMarkAlone", "\xEF\xBB\xBF", 0, 0, {}},
        {"HeaderOfOtherWidth", "x,y,z\n1,2\n", -1, 2, {}, "x,y,z", F::kMismatch, 2},
        {"RowOfOtherWidth", "1,2\n3,4,5\n", -1, 3, {}, std::nullopt, F::kMismatch, 2},
        {"BadField", "x,y\n1,2\n3,abc\n", 2, 2, {}, "x,y", F::kValue, 3, R::kNotNumber, 1, "abc"},
        {"EmptyField", "1,2\n,4\n", 2, 2, {}, std::nullopt, F::kValue, 2, R::kEmptyField, 0},
        {"TrailingComma", "1,2,\n3,4,\n", 2, 3, {}, std::nullopt, F::kValue, 1, R::kEmptyField, 2},
        {"UnclosedQuote", "1,2\n3,\"4\n", 2, 2, {}, std::nullopt, F::kValue, 2, R::kBadQuotes, 1,
         "\"4"},
        {"TextAfterQuote", "1,2\n\"3\"x,4\n", 2, 2, {}, std::nullopt, F::kValue, 2, R::kBadQuotes,
         0, "\"3\"x"},
        {"TwoNumbersInAField", "1,2\n3 5,4\n", 2, 2, {}, std::nullopt, F::kValue, 2,
         R::kNotNumber, 0, "3 5"},
        {"NotFinite", "1,2\n3,inf\n", 2, 2, {}, std::nullopt, F::kValue, 2, R::kNotFinite, 1,
         "inf"},
        {"LastRowFailsToo", "1,2\n3,x\n", 2, 2, {}, std::nullopt, F::kValue, 2, R::kNotNumber, 1,
         "x"},
        {"CarriageReturnsAlone", "1,2\r3,4\r", 1, 3, {}, std::nullopt, F::kValue, 1,
         R::kCarriageReturn, 0, "\r"},
    };
}

TEST(ReadDataText, ReadsCommaSeparatedValues) {
    WorkerTeam team(3);
    for (const CsvCase& c : csvCases()) {
        SCOPED_TRACE(c.name);
        const ReadLimits limits{0, 0, 0, DataFormat::kCommaSeparated};
        for (const DataRead& read :
             {ReadDataText(c.text, limits), ReadDataText(c.text, limits, team, 3)}) {
            EXPECT_EQ(read.scan, c.scan);
            EXPECT_EQ(read.cols, c.cols);
            EXPECT_EQ(read.header, c.header);
            EXPECT_EQ(read.fault.kind, c.fault);
            EXPECT_EQ(read.fault.line, c.line);
            EXPECT_EQ(read.fault.row.kind, c.row);
            EXPECT_EQ(read.fault.row.column, c.column);
            if (c.row != RowFault::Kind::kNone) {
                EXPECT_EQ(read.fault.text, c.token);
            }
            EXPECT_EQ(read.valuesRead, c.values.empty() ? 0 : 1);
            std::vector<double> values;
            for (int r = 0; r < read.data.rows(); ++r) {
                for (int j = 0; j < read.data.cols(); ++j) values.push_back(read.data.at(r, j));
            }
            EXPECT_EQ(values, c.values);
        }
    }
}

// The one-reading path must give exactly what the two passes give, on every text.
::testing::AssertionResult sameAsTwoPasses(std::string_view text) {
    const DataRead read = ReadDataText(text);
    int rows = -7;
    int cols = -7;
    const int scan = ExtraitDimensionText(text, rows, cols);
    if (read.scan != scan || read.rows != rows || read.cols != cols) {
        return ::testing::AssertionFailure()
               << shown(std::string(text.substr(0, 60))) << ": scan " << read.scan << " ("
               << read.rows << "," << read.cols << ") instead of " << scan << " (" << rows << ","
               << cols << ")";
    }
    int valuesRead = 0;
    Matrix data;
    if (scan != -1 && cols >= 1 && cols <= kMaxValuesPerRow) {
        data = Matrix(std::min(rows, kMaxRows), std::min(cols, kMaxUsedColumns));
        valuesRead = LitText2DS(text, data.rows(), cols, data);
    }
    if (read.valuesRead != valuesRead) {
        return ::testing::AssertionFailure()
               << shown(std::string(text.substr(0, 60))) << ": values read " << read.valuesRead
               << " instead of " << valuesRead;
    }
    if (valuesRead == 1) {
        if (read.data.rows() != data.rows() || read.data.cols() != data.cols()) {
            return ::testing::AssertionFailure()
                   << shown(std::string(text.substr(0, 60))) << ": shape";
        }
        for (int r = 0; r < data.rows(); ++r) {
            for (int c = 0; c < data.cols(); ++c) {
                if (!sameDouble(read.data.at(r, c), data.at(r, c))) {
                    return ::testing::AssertionFailure() << shown(std::string(text.substr(0, 60)))
                                                         << ": value at (" << r << ", " << c << ")";
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Every awkward text of the tables above, a few more, and `random` short texts of digits,
// blanks, line ends and stray letters.
std::vector<std::string> awkwardTexts(int random) {
    std::vector<std::string> texts;
    for (const DimensionCase& c : dimensionCases()) texts.push_back(c.text);
    for (const ValuesCase& c : valuesCases()) texts.push_back(c.text);
    const std::vector<std::string> more = {
        "1 2\n3-5 4\n",
        "1 2\r3 5\r4 1\r",
        "1 2 \t \r\n3 4\r\n",
        "1\t2\n\t3 4 \n",
        "1 2\n3 4 \r",
        "+1 .5\n-2 5.\n",
        "1 2\n3 nan\n",
        "1 2\n3 1e400\n5 6\n",
        "1 2\n3 4\n5 1e400\n",
        "1 2 x\n3 4\n",
        "1 2\n3 4 x\n",
        "1 2\n3 4\n5 6 x",
        "0x1p3 2\n",
        "1\v2 3\n4 5\n",
        "1 \f2\n3 4\n",
        "1 2\0 3\n4 5\n"s,
        "\n",
        "",
        longLine(150),
        longLine(101) + longLine(101),
    };
    texts.insert(texts.end(), more.begin(), more.end());
    std::mt19937 rng(99u);
    const std::string_view alphabet = "0123456789.e+- \t\r\n\n\nxa";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int k = 0; k < random; ++k) {
        std::string text;
        for (int c = static_cast<int>(rng() % 40); c > 0; --c) text += alphabet[pick(rng)];
        texts.push_back(text);
    }
    return texts;
}

TEST(ReadDataText, GivesWhatTheTwoPassesGive) {
    for (const std::string& text : awkwardTexts(20000)) EXPECT_TRUE(sameAsTwoPasses(text));
}

// Read in rounds of a few bytes, cut into parts over threads, a text gives what one thread
// reading it line after line gives, under every limit: the joins between parts and rounds lose
// nothing and count nothing twice. The columns' sums taken beside the reading are the sums of
// the rows read, in row order, to the last bit, and there are none when no value is read. The
// reasons of a failure and the lines after the end of the data are the same too.
TEST(ReadDataText, InPartsGivesWhatOneThreadGives) {
    std::vector<std::string> texts = awkwardTexts(3000);
    std::string many;
    for (int i = 0; i < 3000; ++i) many += std::to_string(i % 13) + " " + std::to_string(i) + "\n";
    for (const char* tail : {"", "5 x\n", "\n\n7 8\n", "1 2 3\n", "4 nan\n"}) {
        texts.push_back(many + tail);
    }
    // Comma-separated values, with and without a header, read by both grammars.
    for (const CsvCase& c : csvCases()) texts.push_back(c.text);
    std::string manyCsv = "a,\"b, c\"\r\n";
    for (int i = 0; i < 3000; ++i) {
        manyCsv += std::to_string(i % 13) + ",\"" + std::to_string(i) + "\"\r\n";
    }
    for (const char* tail : {"", "5,x\r\n", "\r\n\r\n7,8\r\n", "1,2,3\r\n", "4,\r\n"}) {
        texts.push_back(manyCsv + tail);
        texts.push_back(manyCsv.substr(manyCsv.find('\n') + 1) + tail);
    }
    constexpr DataFormat kCsv = DataFormat::kCommaSeparated;
    const ReadLimits limitsTable[] = {
        {}, {2, 1, 0}, {0, 0, 0}, {1, 5, 1}, {0, 0, 0, kCsv}, {2, 1, 1, kCsv}};
    WorkerTeam two(2);
    WorkerTeam three(3);
    int differing = 0;
    for (const std::string& text : texts) {
        for (const ReadLimits& limits : limitsTable) {
            const DataRead expected = ReadDataText(text, limits);
            for (const std::size_t round : {std::size_t{1}, std::size_t{5}, std::size_t{64}}) {
                // Long texts are cut often enough in rounds of 64 bytes.
                if (text.size() > 1000 && round < 64) continue;
                for (WorkerTeam* team : {&two, &three}) {
                    const DataRead got = ReadDataText(text, limits, *team, round);
                    bool same = got.scan == expected.scan && got.rows == expected.rows &&
                                got.cols == expected.cols &&
                                got.valuesRead == expected.valuesRead &&
                                got.data.rows() == expected.data.rows() &&
                                got.data.cols() == expected.data.cols();
                    // The same reasons and the same end, for the messages.
                    const ReadFault& f = got.fault;
                    const ReadFault& e = expected.fault;
                    same = same && f.kind == e.kind && f.error == e.error && f.line == e.line &&
                           f.expected == e.expected && f.found == e.found &&
                           f.row.kind == e.row.kind && f.row.column == e.row.column &&
                           f.text == e.text && f.firstLine == e.firstLine &&
                           got.end.blankLine == expected.end.blankLine &&
                           got.end.linesAfter == expected.end.linesAfter &&
                           got.header == expected.header;
                    std::vector<double> sums(static_cast<std::size_t>(expected.data.cols()), 0.0);
                    for (int r = 0; same && r < got.data.rows(); ++r) {
                        for (int c = 0; c < got.data.cols(); ++c) {
                            same = same && sameDouble(got.data.at(r, c), expected.data.at(r, c));
                            sums[static_cast<std::size_t>(c)] += expected.data.at(r, c);
                        }
                    }
                    if (got.valuesRead == 1) {
                        same = same && got.columnSums.size() == sums.size();
                        for (std::size_t c = 0; same && c < sums.size(); ++c) {
                            same = sameDouble(got.columnSums[c], sums[c]);
                        }
                    } else {
                        same = same && got.columnSums.empty();
                    }
                    if (!same && ++differing <= 5) {
                        ADD_FAILURE() << shown(text.substr(0, 60)) << " in rounds of " << round
                                      << " bytes over " << team->size() << " threads, limits "
                                      << limits.maxRows << "/" << limits.usedCols << "/"
                                      << limits.maxValues << (limits.format == kCsv ? " csv" : "");
                    }
                }
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

// Files of several read buffers, lines of every length across the buffer boundaries: the file
// readings give what the same text in memory gives.
TEST(ReadDataFile, GivesWhatTheTextGivesAcrossBufferBoundaries) {
    const ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::mt19937 rng(5u);
    std::string text;
    while (text.size() < 400000) {
        const int padding = static_cast<int>(rng() % 2000 == 0 ? 70000 : rng() % 40);
        text.append(static_cast<std::size_t>(padding), ' ');
        text += std::to_string(rng() % 1000);
        text += '.';
        text += std::to_string(rng() % 100);
        text += "\t-";
        text += std::to_string(rng() % 50);
        text += "e-1";
        text += rng() % 3 == 0 ? "\r\n" : "\n";
    }
    for (const std::string& variant : {text, text + "7 8 x", text + "7 nan\n", text + "x\n"}) {
        const std::string path = dir.write("data.txt", variant);
        const DataRead fromFile = ReadDataFile(path);
        const DataRead fromText = ReadDataText(variant);
        EXPECT_EQ(fromFile.scan, fromText.scan);
        EXPECT_EQ(fromFile.rows, fromText.rows);
        EXPECT_EQ(fromFile.cols, fromText.cols);
        EXPECT_EQ(fromFile.valuesRead, fromText.valuesRead);
        int rows = 0;
        int cols = 0;
        EXPECT_EQ(ExtraitDimensionFile(path, rows, cols), fromText.scan);
        EXPECT_TRUE(sameAsTwoPasses(variant));
        if (fromText.valuesRead != 1) continue;
        Matrix twoPasses(rows, cols);
        ASSERT_EQ(LitFichier2DS(path, rows, cols, twoPasses), 1);
        int wrong = 0;
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j) {
                wrong += sameDouble(fromFile.data.at(i, j), fromText.data.at(i, j)) &&
                                 sameDouble(twoPasses.at(i, j), fromText.data.at(i, j))
                             ? 0
                             : 1;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Lines whose NUL tail is longer than a read buffer or a round, with a digit after the NUL or
// none: the file readings, alone and over a team, pass over those tails without keeping them and
// give what the whole text in memory gives; the lines given back end at their NUL.
TEST(ReadDataFile, PassesOverNulTailsAsTheTextReads) {
    const ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string tail(300000, '\0');
    const struct {
        const char* name;
        std::string text;
        ReadLimits limits;
    } cases[] = {
        {"last row, no line feed", "1 2\n3 4\n5 6" + tail, {}},
        {"last row, then a line feed", "1 2\n3 4\n5 6" + tail + "\n", {}},
        {"last row, digits and letters after the NUL", "1 2\n3 4\n5 6" + tail + "x7" + tail, {}},
        {"NUL padding ends the data", "1 2\n3 4\n" + tail + "\n5 6\n", {}},
        {"a digit after the NUL: UTF-16", "1 2\n3 4\n" + tail + " 9" + tail + "\n5 6\n", {}},
        {"a row inside the data", "1 2\n3 4" + tail + "\n5 6\n", {}},
        {"a row beyond the rows read", "1 2\n3 4" + tail + "\n5 6\n", {1, 0, 0}},
        {"nothing but NULs", tail, {}},
    };
    WorkerTeam team(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("data.txt", c.text);
        const DataRead expected = ReadDataText(c.text, c.limits);
        for (WorkerTeam* reader : {static_cast<WorkerTeam*>(nullptr), &team}) {
            const DataRead got = ReadDataFile(path, c.limits, reader);
            EXPECT_EQ(got.scan, expected.scan);
            EXPECT_EQ(got.rows, expected.rows);
            EXPECT_EQ(got.cols, expected.cols);
            EXPECT_EQ(got.valuesRead, expected.valuesRead);
            ASSERT_EQ(got.data.rows(), expected.data.rows());
            ASSERT_EQ(got.data.cols(), expected.data.cols());
            for (int i = 0; i < got.data.rows(); ++i) {
                for (int j = 0; j < got.data.cols(); ++j) {
                    EXPECT_TRUE(sameDouble(got.data.at(i, j), expected.data.at(i, j)));
                }
            }
        }
        int rows = 0;
        int cols = 0;
        EXPECT_EQ(ExtraitDimensionFile(path, rows, cols), expected.scan);
    }
    const std::string path = dir.write("data.txt", "1 2\r\n3 4" + tail + "\r\n5 6" + tail);
    std::vector<std::string> lines;
    ASSERT_EQ(ReadLines(path, std::vector<int>{2, 0, 1}, lines), 1);
    // Compared whole, not printed: a line kept with its tail would fill the log with NULs.
    EXPECT_TRUE(lines == (std::vector<std::string>{"5 6", "1 2", "3 4"}))
        << "lines of " << lines[0].size() << ", " << lines[1].size() << " and " << lines[2].size()
        << " bytes";
}

// More than 100000 rows: only the first 100000 are read, and text after the last value read
// does not count.
TEST(ReadDataText, ReadsTheFirst100000RowsOnly) {
    std::string text;
    for (int i = 0; i < kMaxRows; ++i) text += std::to_string(i % 7) + " 1\n";
    EXPECT_TRUE(sameAsTwoPasses(text + "5 6\n"));
    EXPECT_TRUE(sameAsTwoPasses(text + "5 nan\n"));
    text.insert(text.size() - 1, " x");
    EXPECT_TRUE(sameAsTwoPasses(text + "5 6\n"));
    const DataRead read = ReadDataText(text + "5 6\n");
    EXPECT_EQ(read.rows, kMaxRows + 1);
    EXPECT_EQ(read.valuesRead, 1);
    EXPECT_EQ(read.data.rows(), kMaxRows);
}

}  // namespace
}  // namespace sampling
