// The command-line scan: positional arguments, method correction and the option words.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "app/Driver.h"

namespace sampling {
namespace {

// Feeds argument lists to ParseCommandLine and compares the CommandLine it returns with tabled
// expectations. The helper puts a program name in front, so the tests list just the words a user
// would type. After the first test, a local table drives each one: its loop parses a row's words,
// mostly option words placed behind three valid positional arguments, and checks the fields
// concerned. Two outcomes are kept apart: too few arguments give an empty optional, while a bad
// count or seed gives a filled result whose fault holds the message. The tests share no state and
// can run in any order.
std::optional<CommandLine> parse(std::vector<const char*> args) {
    // The words move up one place, as in a real argv: the file name is at index 1, the granularity
    // at 2 and the method at 3. The vector was taken by value, so the tables' own rows stay
    // unchanged.
    args.insert(args.begin(), "sampling");
    // The count is the only bound here, since no null pointer follows the last word as it would in
    // main's argv. The array dies on return, but the words are string literals and outlive the
    // result.
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(ParseCommandLine, FewerThanThreeArgumentsGiveNothing) {
    // With a count of 0 the null array must not be read, so the count has to be tested before any
    // argument is touched.
    EXPECT_FALSE(ParseCommandLine(0, nullptr).has_value());
    EXPECT_FALSE(parse({}).has_value());
    EXPECT_FALSE(parse({"data.txt"}).has_value());
    // The program name makes this a count of 3, one short of the 4 that a file name, a granularity
    // and a method need.
    EXPECT_FALSE(parse({"data.txt", "0.1"}).has_value());
}

TEST(ParseCommandLine, PositionalArguments) {
    const struct {
        std::vector<const char*> args;
        const char* fileName;
        // The number at the front of the word counts and the rest is dropped: 0.5xyz gives 0.5,
        // and abc, with no number, gives 0. A negative value passes through uncorrected.
        double granularity;
        // The number as read, before correction, saturated at the ends of int. Saturation decides
        // the method too: 4294967296 becomes INT_MAX and so method 1, where wrapping to 32 bits
        // would give 0, a valid method.
        int methodRead;
        // The method after correction: 0, 1 and 2 stand, any other number becomes 1. So 7 is read
        // as 7 and runs as 1, while x reads as 0 and stays 0.
        int method;
    } cases[] = {
        {{"data.txt", "0.25", "2"}, "data.txt", 0.25, 2, 2},
        {{"sub/d.txt", "1e-2", "0"}, "sub/d.txt", 0.01, 0, 0},
        {{"d", "0.1", "1"}, "d", 0.1, 1, 1},
        {{"d", "0.1", "7"}, "d", 0.1, 7, 1},
        {{"d", "0.1", "-1"}, "d", 0.1, -1, 1},
        {{"d", "0.1", "3"}, "d", 0.1, 3, 1},
        {{"d", "0.1", "x"}, "d", 0.1, 0, 0},
        {{"d", "0.1", "2abc"}, "d", 0.1, 2, 2},
        {{"d", "0.1", " 1"}, "d", 0.1, 1, 1},
        {{"d", "0.1", "99999999999"}, "d", 0.1, INT_MAX, 1},
        {{"d", "0.1", "-99999999999"}, "d", 0.1, INT_MIN, 1},
        {{"d", "0.1", "4294967296"}, "d", 0.1, INT_MAX, 1},
        {{"d", "abc", "0"}, "d", 0.0, 0, 0},
        {{"d", "0.5xyz", "0"}, "d", 0.5, 0, 0},
        {{"d", "-3", "0"}, "d", -3.0, 0, 0},
        // Options before the method are not options: they shift the positional arguments.
        {{"-s", "1", "d.txt", "0"}, "-s", 1.0, 0, 0},
    };
    for (const auto& c : cases) {
        // Names the failing row by its three words, so a row with fewer than three would be
        // indexed out of bounds.
        SCOPED_TRACE(testing::Message() << c.args[0] << " " << c.args[1] << " " << c.args[2]);
        const auto line = parse(c.args);
        // Guards the dereferences below. A failure here ends the whole test, so later rows are not
        // tried, whereas a failed EXPECT lets the loop go on.
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->fileName, c.fileName);
        EXPECT_DOUBLE_EQ(line->granularity, c.granularity);
        EXPECT_EQ(line->methodRead, c.methodRead);
        EXPECT_EQ(line->method, c.method);
    }
}

TEST(ParseCommandLine, OptionWords) {
    const struct {
        const char* name;
        // The scan advances one word at a time and goes by the letter after the dash. In -d -s 1,
        // -s is first taken as the directory, then met again as an option that takes 1.
        std::vector<const char*> options;
        // Filled by position: the values of -p, -i and -s in that order, with defaults 1, 1 and 0.
        // For example, -s 7 -p -3 gives {-3, 1, 7}. Reordering the fields of Options would change
        // the meaning of every row.
        Options expected;
        // Stays nullopt when -d is missing or is the last word, having no value to take.
        std::optional<std::string> directory;
    } cases[] = {
        {"none", {}, {1, 1, 0}, std::nullopt},
        {"-s 1 -d out/", {"-s", "1", "-d", "out/"}, {1, 1, 1}, "out/"},
        {"-p 0 -i 0 -s 1", {"-p", "0", "-i", "0", "-s", "1"}, {0, 0, 1}, std::nullopt},
        {"-s1 counts as -s", {"-s", "1", "-s1", "0"}, {1, 1, 0}, std::nullopt},
        {"-pdf counts as -p", {"-pdf", "0"}, {0, 1, 0}, std::nullopt},
        {"-dir counts as -d", {"-dir", "x/"}, {1, 1, 0}, "x/"},
        {"unknown word", {"-x", "3"}, {1, 1, 0}, std::nullopt},
        {"short words", {"-", "3", "s", "1"}, {1, 1, 0}, std::nullopt},
        {"later occurrence wins", {"-i", "0", "-i", "1"}, {1, 1, 0}, std::nullopt},
        {"later directory wins", {"-d", "a/", "-d", "b/"}, {1, 1, 0}, "b/"},
        {"non-numeric value", {"-i", "abc", "-p", "2x"}, {2, 0, 0}, std::nullopt},
        {"any value is kept", {"-s", "7", "-p", "-3"}, {-3, 1, 7}, std::nullopt},
        {"huge value saturates",
         {"-s", "99999999999", "-i", "-99999999999"},
         {1, INT_MIN, INT_MAX},
         std::nullopt},
        // The value argument is examined again as an option word.
        {"value read as option", {"-d", "-s", "1"}, {1, 1, 1}, "-s"},
        {"-d last", {"-d"}, {1, 1, 0}, std::nullopt},
        {"-s last", {"-s"}, {1, 1, 0}, std::nullopt},
        {"-i last", {"-i"}, {1, 1, 0}, std::nullopt},
        {"-p last", {"-p"}, {1, 1, 0}, std::nullopt},
        {"-i 0 then -s last", {"-i", "0", "-s"}, {1, 0, 0}, std::nullopt},
        {"empty directory", {"-d", ""}, {1, 1, 0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> args = {"data.txt", "0.1", "0"};
        // The option words must come after the method, because words before it are taken as
        // positional arguments.
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto line = parse(args);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->options, c.expected);
        EXPECT_EQ(line->directory, c.directory);
        // The option words must leave the positional arguments as they were, even when one of them
        // is an unknown word.
        EXPECT_EQ(line->fileName, "data.txt");
        EXPECT_EQ(line->method, 0);
    }
}

// -r takes the seeds the library takes, 0 to 4294967295, each as itself; anything else is the
// command line's fault, the first one reported.
TEST(ParseCommandLine, SeedRange) {
    const std::string refused = "problem with the option -r: ";
    // A negative value within int gets a hint after this text, naming the seed 4294967296 higher:
    // -1 gives 4294967295 and -2147483648 gives 2147483648. One step lower, -2147483649 is outside
    // int and gets no hint.
    const std::string range = " is not a seed (0 to 4294967295)";
    const struct {
        const char* name;
        std::vector<const char*> options;
        // Empty both when no seed was given and when the word was refused; only the fault tells
        // the two apart. A trailing -r has no value and counts as not given.
        std::optional<unsigned> seed;
        std::optional<std::string> fault;
    } cases[] = {
        {"none", {}, std::nullopt, std::nullopt},
        {"zero", {"-r", "0"}, 0U, std::nullopt},
        {"int's largest", {"-r", "2147483647"}, 2147483647U, std::nullopt},
        {"past int", {"-r", "2147483648"}, 2147483648U, std::nullopt},
        {"largest", {"-r", "4294967295"}, 4294967295U, std::nullopt},
        {"leading zeros", {"-r", "007"}, 7U, std::nullopt},
        {"later occurrence wins", {"-r", "3", "-r", "4"}, 4U, std::nullopt},
        {"-r last", {"-r"}, std::nullopt, std::nullopt},
        {"beyond", {"-r", "4294967296"}, std::nullopt, refused + "4294967296" + range},
        {"far beyond",
         {"-r", "99999999999999999999"},
         std::nullopt,
         refused + "99999999999999999999" + range},
        {"minus one",
         {"-r", "-1"},
         std::nullopt,
         refused + "-1" + range + "; -r 4294967295 gives the rows -1 gave"},
        {"int's smallest",
         {"-r", "-2147483648"},
         std::nullopt,
         refused + "-2147483648" + range + "; -r 2147483648 gives the rows -2147483648 gave"},
        {"below int", {"-r", "-2147483649"}, std::nullopt, refused + "-2147483649" + range},
        {"plus sign", {"-r", "+5"}, std::nullopt, refused + "+5" + range},
        {"word", {"-r", "x"}, std::nullopt, refused + "x" + range},
        {"fraction", {"-r", "1.5"}, std::nullopt, refused + "1.5" + range},
        {"empty", {"-r", ""}, std::nullopt, refused + range},
        {"first fault reported",
         {"-r", "x", "-n", "-1"},
         std::nullopt,
         refused + "x" + range},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> args = {"data.txt", "0.1", "0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto line = parse(args);
        // A refused seed still yields a CommandLine, since the problem is carried in its fault and
        // not by an empty result.
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->outputs.seed, c.seed);
        EXPECT_EQ(line->fault, c.fault);
    }
}

// A count is digits alone; one beyond int is told apart from one that is no count at all, and
// INT_MAX itself is taken.
TEST(ParseCommandLine, CountFaults) {
    const struct {
        // Two words in every row, an option and its value, as the trace below reads both by index.
        std::vector<const char*> options;
        // The message repeats the word as typed, leading zeros included, and names the option's
        // own minimum: 1 for -k, 0 for -n and -t. A sign rules the word out before its size
        // matters, so -2147483649 is not a count rather than too large.
        std::optional<std::string> fault;
    } cases[] = {
        {{"-t", "2147483647"}, std::nullopt},
        {{"-n", "2147483647"}, std::nullopt},
        {{"-k", "2147483647"}, std::nullopt},
        {{"-t", "2147483648"},
         "problem with the option -t: 2147483648 is too large (at most 2147483647)"},
        {{"-n", "99999999999999999999"},
         "problem with the option -n: 99999999999999999999 is too large (at most 2147483647)"},
        {{"-k", "02147483648"},
         "problem with the option -k: 02147483648 is too large (at most 2147483647)"},
        {{"-c", "4294967296"},
         "problem with the option -c: 4294967296 is too large (at most 2147483647)"},
        {{"-n", "-2147483649"},
         "problem with the option -n: -2147483649 is not a count (0 or more)"},
        {{"-k", "+5"}, "problem with the option -k: +5 is not a count (1 or more)"},
        {{"-t", "1e10"}, "problem with the option -t: 1e10 is not a count (0 or more)"},
        {{"-t", ""}, "problem with the option -t:  is not a count (0 or more)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options[0] << " " << c.options[1]);
        std::vector<const char*> args = {"data.txt", "0.1", "0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto line = parse(args);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->fault, c.fault);
    }
}

// -u asks for distinct DIDES draws with the value 1, as the output switches are read.
TEST(ParseCommandLine, DistinctDraws) {
    const struct {
        std::vector<const char*> options;
        // The value is kept as read, so 2 stays 2 and is not turned into 1. The last -u wins, and
        // one without a value leaves the default 0.
        int distinct;
    } cases[] = {
        {{}, 0},
        {{"-u", "1"}, 1},
        {{"-u", "0"}, 0},
        {{"-u", "2"}, 2},
        {{"-u", "1", "-u", "0"}, 0},
        {{"-u"}, 0},
    };
    for (const auto& c : cases) {
        // Prints the number of words and not the words themselves, because the first row has none
        // to index.
        SCOPED_TRACE(testing::Message() << c.options.size() << " words, -u " << c.distinct);
        // Method 2 is DIDES, the method whose draws -u concerns.
        std::vector<const char*> args = {"data.txt", "0.1", "2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto line = parse(args);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->outputs.distinct, c.distinct);
        EXPECT_EQ(line->fault, std::nullopt);
    }
}

// -f csv in any case reads comma-separated values; another value keeps the reading without -f
// and is kept for its notice. -z leaves out the standardised data only for 0. -n and -c given
// are remembered: what they leave out is not noticed.
TEST(ParseCommandLine, FormatAndLeftOutWords) {
    constexpr DataFormat kBlank = DataFormat::kBlankSeparated;
    constexpr DataFormat kCsv = DataFormat::kCommaSeparated;
    const struct {
        const char* name;
        std::vector<const char*> options;
        DataFormat format;
        // Holds the value only while the last -f is unrecognised: xml followed by csv leaves it
        // empty, so no notice remains for a format that was overridden.
        std::optional<std::string> unknownFormat;
        // The number after -z as read, 1 by default; 2 is kept as 2.
        int normalised;
        // Set once -n has a value, whatever it is; a trailing -n leaves it false. The flag for -c
        // works alike and is true even for -c 0, so it records that the option was given, which
        // the number alone may not show.
        bool rowsGiven;
        bool colsGiven;
    } cases[] = {
        {"none", {}, kBlank, std::nullopt, 1, false, false},
        {"-f csv", {"-f", "csv"}, kCsv, std::nullopt, 1, false, false},
        {"-f CSV", {"-f", "CSV"}, kCsv, std::nullopt, 1, false, false},
        {"-f xml", {"-f", "xml"}, kBlank, "xml", 1, false, false},
        {"later format wins", {"-f", "xml", "-f", "csv"}, kCsv, std::nullopt, 1, false, false},
        {"-f last", {"-f"}, kBlank, std::nullopt, 1, false, false},
        {"-z 0", {"-z", "0"}, kBlank, std::nullopt, 0, false, false},
        {"-z 2", {"-z", "2"}, kBlank, std::nullopt, 2, false, false},
        {"-n and -c given", {"-n", "5", "-c", "0"}, kBlank, std::nullopt, 1, true, true},
        {"-n last", {"-n"}, kBlank, std::nullopt, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> args = {"data.txt", "0.1", "0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto line = parse(args);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->format, c.format);
        EXPECT_EQ(line->unknownFormat, c.unknownFormat);
        EXPECT_EQ(line->outputs.normalised, c.normalised);
        EXPECT_EQ(line->scale.rowsGiven, c.rowsGiven);
        EXPECT_EQ(line->scale.colsGiven, c.colsGiven);
    }
}

}  // namespace
}  // namespace sampling
