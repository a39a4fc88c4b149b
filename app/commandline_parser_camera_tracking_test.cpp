/*
 * Drives the camera tracking parser from raw arguments to stored options and compares the result
 * with expected values, flags and reason texts. Plain arguments go straight through Parse.
 * Configuration files take two steps: ExpandArguments replaces a reference by the lines of its
 * file, then ParseList interprets the resulting list. Both steps report into the same parser, so
 * the tests read the errors of either from HasError and ErrorReasons. The later tests write files
 * into a temporary folder and check loops, fan-out, oversized input and paths that cannot be read.
 */
#include "app/commandline_parser_camera_tracking.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/runtime/notify.h"
#include "image/packed_string_list.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

using Parser = CommandlineParserCameraTracking;

// Puts a program name in front because Parse expects the layout of main's argv, where entry 0 is
// not an option. The vector holds borrowed pointers, so the strings behind them must live until
// Parse returns.
int ParseArgs(Parser& parser, std::vector<const char*> args) {
  args.insert(args.begin(), "kalvex");
  return parser.Parse(int(args.size()), args.data());
}

// ---- option values

struct OptionCase {
  const char* arg;
  bool rejected;
  // A getter instead of a member pointer lets one table cover integers, flags, enums and list
  // sizes, all compared as double.
  double (*field)(const CameraTrackingOptions&);
  double expected;  // the field after the parse (its default when rejected)
};

double First(const CameraTrackingOptions& o) {
  return o.first_frame;
}
double Last(const CameraTrackingOptions& o) {
  return o.last_frame;
}
double Deint(const CameraTrackingOptions& o) {
  return o.deinterlacing;
}
double Aspect(const CameraTrackingOptions& o) {
  return o.pixel_aspect;
}
// 7 pure rotation, 8 free motion.
double Method(const CameraTrackingOptions& o) {
  // A rejected method must read 8, since free motion is the default. The accepted "RTK" row also
  // reads 8, so that row shows acceptance through its flags and not through the value.
  return o.configuration.motion == MotionModel::kPureRotation ? 7 : 8;
}
double Corners(const CameraTrackingOptions& o) {
  return o.configuration.optical_flow.m_corner_count;
}
double MinDist(const CameraTrackingOptions& o) {
  return o.configuration.optical_flow.m_min_dist;
}
double Eigen(const CameraTrackingOptions& o) {
  return o.configuration.optical_flow.m_min_eigenvalue;
}
double Check(const CameraTrackingOptions& o) {
  return o.configuration.optical_flow.m_consistency_check;
}
double Limit(const CameraTrackingOptions& o) {
  return o.export_point_limit;
}
double Batch(const CameraTrackingOptions& o) {
  return o.batch_mode;
}
// Counts the requests, so a rejected export option has to leave the list empty and not append one
// without a usable file name.
double Exports(const CameraTrackingOptions& o) {
  return double(o.export_list.size());
}

// Rows are independent, since a new parser takes each one. In rejected rows the last number is the
// default that must survive: "-F=10" splits into F and "=10", which is no number, so the first
// frame stays -1. Several rows aim at range limits: 4294967296 is 2^32 and would become 0 if cut
// to 32 bits, and "-d-1" hands -1 to an option that takes 0 to 4.
const OptionCase kOptionCases[] = {
    {"--first-frame=10", false, First, 10},
    {"--first=12", false, First, 12},  // a prefix of the long name
    {"-F10", false, First, 10},
    {"-F=10", true, First, -1},  // the short form's value starts right after the letter
    {"--first-frame=-3", false, First, -3},
    {"--first-frame=10x", true, First, -1},
    {"--first-frame=99999999999", true, First, -1},
    {"--last-frame=250", false, Last, 250},
    {"-L+7", false, Last, 7},
    {"--first-frame=+-5", true, First, -1},  // one sign only
    {"--first-frame=++5", true, First, -1},
    {"--deinterlacing=4", false, Deint, 4},
    {"--deinterlacing=5", true, Deint, 0},
    {"-d-1", true, Deint, 0},
    {"--pixel-aspect=1.0926", false, Aspect, 1.0926},
    {"--pixel-aspect=0", true, Aspect, -1},
    {"--pixel-aspect=-1", true, Aspect, -1},
    {"--pixel-aspect=inf", true, Aspect, -1},
    {"--pixel-aspect=nan", true, Aspect, -1},
    {"--pixel-aspect=1,5", true, Aspect, -1},
    {"--pixel-aspect=1e300", true, Aspect, -1},  // finite, but no pixel is that shape
    {"--pixel-aspect=+-2", true, Aspect, -1},
    {"--est-method=PAN", false, Method, 7},
    {"--est-method=rk", false, Method, 7},
    {"-mpan", false, Method, 7},
    {"--est-method=Free", true, Method, 8},
    {"--est-method=RTK", false, Method, 8},
    {"--est-method=xyz", true, Method, 8},
    {"--ft-corner-count=2000", false, Corners, 2000},
    {"--ft-corner-count=-5", true, Corners, 1000},
    {"--ft-corner-count=4294967296", true, Corners, 1000},
    {"--ft-min-dist=-5", true, MinDist, 21},
    {"--ft-min-dist=15", false, MinDist, 15},
    {"--ft-min-eigenvalue=150.5", false, Eigen, 150.5},
    {"--ft-min-eigenvalue=1e99", true, Eigen, 100},
    {"--ft-min-eigenvalue=1e30", true, Eigen, 100},
    {"--ft-min-eigenvalue=-3.5", true, Eigen, 100},
    {"--ft-min-eigenvalue=0.5", true, Eigen, 100},  // the correlator would drop its block
    {"--ft-feature-consistency-check=AFFINE", false, Check, 3},
    {"--ft-feature-consistency-check=similarity", false, Check, 2},
    {"--ft-feature-consistency-check=no", false, Check, 0},
    {"--ft-feature-consistency-check=xyz", true, Check, 3},  // the default stays
    {"--ft-feature-consistency-check=afine", true, Check, 3},
    {"--limit-exported-3d-points=100", false, Limit, 100},
    {"-l-5", true, Limit, -1},
    {"--verbose=loud", true, Batch, 0},
    {"--batch-mode", false, Batch, 1},
    {"--batch-mode=no", true, Batch, 0},
    {"--batch-mode=whatever", true, Batch, 0},
    {"--export-text", true, Exports, 0},
    {"--export-text=", true, Exports, 0},
    {"--export-nothing=a", true, Exports, 0},
};

// A rejected argument must do three things at once: leave the field alone, set both the error and
// the help flag, and add exactly one reason. An accepted one must do none of them.
TEST(CommandlineParserCameraTrackingTest, OptionValuesAreCheckedAndStored) {
  kxtest::LogCapture log(2);
  for (const OptionCase& c : kOptionCases) {
    SCOPED_TRACE(c.arg);
    // The parser has to be new in each round, because the error and help flags stay set over later
    // parses.
    Parser parser;
    ParseArgs(parser, {c.arg});
    EXPECT_EQ(parser.HasError(), c.rejected);
    EXPECT_EQ(parser.HelpRequested(), c.rejected);
    // The comparison allows for a few units of rounding in double, so a value such as 1.0926 must
    // be kept in full double precision to pass.
    EXPECT_DOUBLE_EQ(c.field(parser.Options()), c.expected);
    EXPECT_EQ(parser.ErrorReasons().size(), c.rejected ? 1u : 0u);
  }
}

TEST(CommandlineParserCameraTrackingTest, ReasonsNameTheOptionAndTheValue) {
  kxtest::LogCapture log(2);
  Parser parser;
  // The bad value comes first on the command line and the unknown name second, to show that the
  // order of the reasons is not the order of the arguments. "-h" asks for help without being an
  // error, so it adds no reason.
  ParseArgs(parser, {"--deinterlacing=5", "--bogus", "-h"});
  const std::vector<std::string> reasons = parser.ErrorReasons();
  ASSERT_EQ(reasons.size(), 2u);
  // Unknown names are listed ahead of rejected values, although "--bogus" was given after
  // "--deinterlacing=5".
  EXPECT_EQ(reasons[0], "unknown option \"bogus\"");
  EXPECT_EQ(reasons[1], "option --deinterlacing: not one of 0 to 4 \"5\"");
  EXPECT_TRUE(log.Has("--deinterlacing"));
}

// Export requests add up where other options overwrite: eight arguments give eight entries, and
// the repeated "b.txt" is not merged with the first.
TEST(CommandlineParserCameraTrackingTest, ExportsAppendInArgumentOrder) {
  Parser parser;
  ParseArgs(parser, {"--export-maya=a.ma", "--export-text=b.txt", "--export-max=c",
                     "--export-xsi=d", "--export-blender=e", "--export-lightwave=f",
                     "--export-cahv-text=g", "--export-text=b.txt"});
  EXPECT_FALSE(parser.HasError());
  const std::vector<ExportRequest>& list = parser.Options().export_list;
  std::vector<int> types;
  for (const ExportRequest& r : list) types.push_back(r.type);
  // The type numbers belong to the formats and not to the position: text is 1 at index 1 and again
  // at index 7, while Maya, given first, is 4.
  EXPECT_EQ(types, (std::vector<int>{4, 1, 2, 3, 5, 8, 11, 1}));
  EXPECT_EQ(list[0].file_name, "a.ma");
  EXPECT_EQ(list[1].file_name, "b.txt");
}

// Parsing may only store the wanted level. The process-wide level is read before and after, so a
// parser that applied it on its own would fail here.
TEST(CommandlineParserCameraTrackingTest, VerboseIsKeptForTheConfiguration) {
  const int saved = NotifyContext::GetNotifyLevel();
  Parser parser;
  ParseArgs(parser, {"--verbose=DEBUG"});
  EXPECT_FALSE(parser.HasError());
  EXPECT_EQ(parser.Options().verbose_level, 5);
  // The same parser is used again: the later value replaces 5 by 2, and the short form takes its
  // value right after the letter.
  ParseArgs(parser, {"-vwarn"});
  EXPECT_EQ(parser.Options().verbose_level, 2);
  EXPECT_EQ(NotifyContext::GetNotifyLevel(), saved);
}

TEST(CommandlineParserCameraTrackingTest, OnlyASingleFileArgumentIsTheSequence) {
  Parser one;
  ParseArgs(one, {"shot/img####.png", "--first-frame=3"});
  EXPECT_EQ(one.ImageFileTemplate(), "shot/img####.png");
  EXPECT_TRUE(one.SequenceGiven());
  EXPECT_EQ(one.Options().first_frame, 3);

  Parser two;
  // With two file arguments neither is chosen. The template stays empty and this counts neither as
  // an error nor as a call for help, so a caller has to ask SequenceGiven.
  ParseArgs(two, {"a.png", "b.png"});
  EXPECT_EQ(two.ImageFileTemplate(), "");
  EXPECT_FALSE(two.SequenceGiven());
  EXPECT_FALSE(two.HasError());
  EXPECT_FALSE(two.HelpRequested());
}

// A project file is taken out of the sequence (the window opens it); anything else stays.
TEST(CommandlineParserCameraTrackingTest, AProjectFileIsNoSequence) {
  // An empty project means that the argument must stay the image sequence.
  struct Case {
    const char* argument;
    const char* project;
  };
  // The ending decides, in either case of letters. In "shot.kpz/img####.png" it belongs to the
  // folder, and "kpz" has no dot, so both remain sequences.
  for (const Case& c :
       {Case{"jobs/street.kpz", "jobs/street.kpz"}, Case{"STREET.KPZ", "STREET.KPZ"},
        Case{"shot.kpz/img####.png", ""}, Case{"img####.png", ""}, Case{"kpz", ""}}) {
    SCOPED_TRACE(c.argument);
    Parser parser;
    ParseArgs(parser, {c.argument});
    // This call comes before SequenceGiven because it changes the parser: a project file is
    // removed from the sequence, and asked earlier the parser would still report one.
    EXPECT_EQ(parser.TakeProjectFile(), c.project);
    EXPECT_EQ(parser.SequenceGiven(), c.project[0] == '\0');
  }
}

TEST(CommandlineParserCameraTrackingTest, UsageListsTheTable) {
  Parser parser;
  // Even an empty parse is needed, as it supplies the program name that the usage text prints.
  ParseArgs(parser, {});
  const std::string usage = parser.Usage();
  EXPECT_NE(usage.find("kalvex <options> <image file template>\n"), std::string::npos);
  EXPECT_NE(usage.find(" -F, --first-frame=UNSIGNED\tfirst frame of sequence (def. -1 for the "
                       "first existing image)\n"),
            std::string::npos);
  EXPECT_NE(usage.find("     --batch-mode\trun tracking in batchmode"), std::string::npos);
  EXPECT_NE(usage.find("\n-------------- general options -------------- \n"), std::string::npos);
  // Each option once, and each verbose level named once, in the order of their detail.
  const std::string blender = "--export-blender=STRING";
  // The second search starts one character behind the first match, so any further listing of the
  // option would be found.
  const size_t first = usage.find(blender);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(usage.find(blender, first + 1), std::string::npos);
  EXPECT_NE(usage.find("Available are: \"warn\", \"notice\", \"info\", \"debug\" (def.: "
                       "\"warn\")"),
            std::string::npos);
  // The count is of table rows, and heading rows count as well. Adding an option or a heading to
  // the table changes this number.
  EXPECT_EQ(parser.OptionCount(), 20u);
}

// ---- configuration files

class ConfigFileTest : public ::testing::Test {
 protected:
  // Expands {"kalvex", args...} with the key "config-file" and returns the entries after
  // the program name.
  std::vector<std::string> Expand(std::vector<const char*> args) {
    args.insert(args.begin(), "kalvex");
    // Fills the fixture's list and leaves it filled, so a test can go on with
    // parser_.ParseList(list_) after looking at the returned copy.
    parser_.ExpandArguments(list_, int(args.size()), args.data(), "config-file");
    std::vector<std::string> out;
    for (int i = 1; i < list_.Count(); ++i) out.emplace_back(list_.GetEntry(i));
    return out;
  }
  // Writes the file and returns the argument that refers to it. Callers keep the returned string
  // in a variable while its c_str() is in use.
  std::string Config(const std::string& name, const std::string& text) {
    const std::string path = dir_.File(name);
    kxtest::WriteFile(path, text);
    return "--config-file=" + path;
  }

  kxtest::TempDir dir_;
  // Collects the errors of the expansion and of a following ParseList, which is why both must run
  // on this one object.
  Parser parser_;
  PackedStringList list_;
};

TEST_F(ConfigFileTest, LinesBecomeArguments) {
  // The text mixes the line ends "\n", "\r\n" and a lone "\r", and its last line has none. Name
  // and value may be separated by blanks, a tab or an equals sign.
  const std::string ref = Config("a.cfg",
                                 "# only a comment\n"
                                 "\n"
                                 "first-frame 10\n"
                                 "last-frame=20   # trailing comment\n"
                                 "\t  export-text  out file.txt\r\n"
                                 "batch-mode\r"
                                 "limit-exported-3d-points\t7#no blank before the comment\n"
                                 "pixel-aspect 1.5");
  const std::vector<std::string> args = Expand({"-F1", ref.c_str(), "--last-frame=30"});
  // The lines take the place of the reference, between "-F1" and "--last-frame=30", and this
  // position decides which value wins later. Of "out file.txt" just "out" remains, since a value
  // ends at the next blank.
  EXPECT_EQ(args,
            (std::vector<std::string>{
                "-F1", "--first-frame=10", "--last-frame=20", "--export-text=out", "--batch-mode",
                "--limit-exported-3d-points=7", "--pixel-aspect=1.5", "--last-frame=30"}));
  parser_.ParseList(list_);
  EXPECT_FALSE(parser_.HasError());
  EXPECT_EQ(parser_.Options().first_frame, 10);  // the file's value overrides the earlier one
  EXPECT_EQ(parser_.Options().last_frame, 30);   // a later argument overrides the file
}

TEST_F(ConfigFileTest, CommentsAndBlankLinesAddNothing) {
  const std::string ref = Config("c.cfg", "# first-frame 10\n\n   \n#\n\t# x\n");
  EXPECT_TRUE(Expand({ref.c_str()}).empty());
}

// A file that names itself, by any name, is refused once: expanded level after level it
// repeated its lines (ten export requests of one file) or, when large, flooded the output.
TEST(ConfigFileCycleTest, AFileNamingItselfIsRefusedWithOneReason) {
  kxtest::TempDir dir;
  const std::string self = dir.File("self.cfg"), a = dir.File("a.cfg"), b = dir.File("b.cfg");
  const std::string link = dir.File("link.cfg");
  // The link gives the same file a second path. A check that compared path texts alone would miss
  // it.
  ASSERT_EQ(::symlink(self.c_str(), link.c_str()), 0);
  struct Case {
    std::string self_line;  // the reference that closes the loop
    std::string reason;
  };
  // The reason names the path by which the file was first opened, even when the closing line
  // spells it with "/./" or through the link. In the last case the chain runs self, a, b, self,
  // and the files in between are listed in that order.
  const Case cases[] = {
      {"config-file " + self, "config file " + self + " names itself; not read again"},
      {"config-file " + dir.path() + "/./self.cfg",
       "config file " + self + " names itself; not read again"},
      {"config-file " + link, "config file " + self + " names itself; not read again"},
      {"config-file " + a,
       "config file " + self + " names itself through " + a + ", " + b + "; not read again"},
  };
  kxtest::WriteFile(a, "config-file " + b + "\n");
  kxtest::WriteFile(b, "config-file " + self + "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self_line);
    kxtest::LogCapture log(2);
    // The reference stands between two ordinary lines to show where reading stops: "first-frame 2"
    // is kept, while "export-text x" behind the loop is dropped.
    kxtest::WriteFile(self, "first-frame 2\n" + c.self_line + "\nexport-text x\n");
    Parser parser;
    PackedStringList list;
    const std::string arg = "--config-file=" + self;
    const char* argv[] = {"kalvex", arg.c_str(), "-L9"};
    parser.ExpandArguments(list, 3, argv, "config-file");
    std::vector<std::string> args;
    for (int i = 1; i < list.Count(); ++i) args.emplace_back(list.GetEntry(i));
    // What came before the loop and the arguments after the reference; nothing repeated.
    EXPECT_EQ(args, (std::vector<std::string>{"--first-frame=2", "-L9"}));
    parser.ParseList(list);
    EXPECT_TRUE(parser.HasError());
    EXPECT_EQ(parser.ErrorReasons(), std::vector<std::string>{c.reason});
    // One log line in all, so the refusal is not logged again when the list is parsed.
    EXPECT_EQ(log.lines.size(), 1u);
  }
}

// Reading a file again is allowed as long as it is not still being read further up the chain. The
// shared file is reached twice from twice.cfg and once from the command line, which gives three
// equal arguments.
TEST_F(ConfigFileTest, AFileNamedTwiceIsNoLoop) {
  const std::string shared = dir_.File("shared.cfg");
  kxtest::WriteFile(shared, "export-text x\n");
  const std::string ref = Config("twice.cfg", "config-file " + shared + "\nconfig-file=" + shared);
  // The temporary string behind the second pointer lives until the end of this full expression,
  // which is long enough for Expand to finish.
  EXPECT_EQ(Expand({ref.c_str(), ("--config-file=" + shared).c_str()}),
            (std::vector<std::string>(3, "--export-text=x")));
  EXPECT_FALSE(parser_.HasError());
}

TEST_F(ConfigFileTest, FanOutIsBoundedAndFailsTheParse) {
  // Twenty references per level, no file naming itself: 20^2 files at the third level.
  kxtest::LogCapture log(2);
  // The loop below builds on this: mid.cfg names the leaf 20 times and top.cfg names mid.cfg 20
  // times, so a full expansion would read 1 + 20 + 400 = 421 files, above the limit of 256.
  std::string next = Config("leaf.cfg", "first-frame 1\n");
  for (const char* name : {"mid.cfg", "top.cfg"}) {
    std::string text;
    // Dropping the two leading dashes turns the argument "--config-file=PATH" into a valid
    // configuration line.
    for (int i = 0; i < 20; ++i) text += next.substr(2) + "\n";
    next = Config(name, text);
  }
  const std::vector<std::string> args = Expand({next.c_str(), "-L4"});
  // Only leaf files yield an argument, one apiece, so the number of files read bounds the list;
  // the extra one is "-L4".
  EXPECT_LE(args.size(), size_t(Parser::kMaxConfigFiles) + 1);
  EXPECT_EQ(args.back(), "-L4");  // the arguments after the reference are kept
  EXPECT_TRUE(parser_.HasError());
  // Many references are left when the limit is hit, yet they share a single reason.
  ASSERT_EQ(parser_.ErrorReasons().size(), 1u);
  EXPECT_EQ(parser_.ErrorReasons()[0],
            "config files expand too far: more than 256 config files read");
}

// Files of many bad lines, or a small file naming a large one many times, end in a bounded
// report: twenty reasons at most and as many log lines, and no more than 16 MB of arguments.
TEST_F(ConfigFileTest, ExpansionAndReportStayBounded) {
  kxtest::LogCapture log(2);
  std::string bad;
  // Gives 1000 lines with a value that is no number; the unknown name added below makes 1001
  // rejected arguments.
  for (int i = 0; i < 1000; ++i) bad += "first-frame x" + std::to_string(i) + "\n";
  const std::string ref = Config("bad.cfg", bad + "bogus\n");
  Expand({ref.c_str()});
  parser_.ParseList(list_);
  const std::vector<std::string> reasons = parser_.ErrorReasons();
  ASSERT_EQ(reasons.size(), Parser::kMaxReasons);
  EXPECT_EQ(reasons.front(), "unknown option \"bogus\"");
  // The last slot holds the summary, so 19 reasons are spelled out and 1001 - 19 = 982 are
  // counted. The unknown name comes first although its line is the last of the file.
  EXPECT_EQ(reasons.back(), "and 982 more rejected arguments");
  EXPECT_LE(log.lines.size(), Parser::kMaxReasons + 1);  // one more: a repeat count

  const std::string line = "export-text " + std::string(4000, 'x') + "\n";
  std::string large;
  while (large.size() + line.size() <= Parser::kMaxConfigFileBytes) large += line;
  const std::string big = dir_.File("big.cfg");
  kxtest::WriteFile(big, large);
  std::string names;
  // Each reading of the file adds close to 4 MB, so the total passes 16 MB before the fifth is
  // through, while the count of files stays far below its own limit.
  for (int i = 0; i < 5; ++i) names += "config-file " + big + "\n";
  Parser parser;
  PackedStringList list;
  const std::string arg = Config("names.cfg", names);
  const char* argv[] = {"kalvex", arg.c_str()};
  parser.ExpandArguments(list, 2, argv, "config-file");
  // Each argument: "--", the line without its end, and a terminating zero.
  EXPECT_LE(size_t(list.Count() - 1) * (line.size() + 2), Parser::kMaxConfigBytes);
  parser.ParseList(list);
  EXPECT_EQ(parser.ErrorReasons(), std::vector<std::string>{"config files expand too far: more "
                                                            "than 16 MB of arguments from config "
                                                            "files"});
}

TEST_F(ConfigFileTest, OverLongLineStopsTheFileAndIsReported) {
  kxtest::LogCapture log(2);
  std::string text = "first-frame 5\nexport-text ";
  // The name and its separator take 12 characters and the dashes 2, so 4081 times 'x' reaches
  // 4095, the first length that is refused.
  text += std::string(4095 - 2 - 12, 'x');  // with "--" and "export-text=": 4095 characters
  text += "\nlast-frame 9\n";
  const std::string ref = Config("long.cfg", text);
  // Lines before the long one are kept. The long line is not shortened, and "last-frame 9" after
  // it is not read either.
  EXPECT_EQ(Expand({ref.c_str()}), (std::vector<std::string>{"--first-frame=5"}));
  EXPECT_TRUE(parser_.HasError());
  EXPECT_TRUE(log.Has("long.cfg"));
  ASSERT_EQ(parser_.ErrorReasons().size(), 1u);

  // One character less fits.
  Parser fits;
  PackedStringList list;
  const std::string path = dir_.File("fits.cfg");
  kxtest::WriteFile(path, "export-text " + std::string(4095 - 2 - 12 - 1, 'x') + "\n");
  const char* argv[] = {"kalvex", nullptr};
  const std::string arg = "--config-file=" + path;
  argv[1] = arg.c_str();
  fits.ExpandArguments(list, 2, argv, "config-file");
  ASSERT_EQ(list.Count(), 2);
  // The longest argument that passes has 4094 characters: 2 + 12 + 4080.
  EXPECT_EQ(std::string(list.GetEntry(1)).size(), 4094u);
  EXPECT_FALSE(fits.HasError());
}

TEST_F(ConfigFileTest, MissingFileIsAnErrorNotAnAbort) {
  kxtest::LogCapture log(2);
  const std::string missing = "--config-file=" + dir_.File("missing.cfg");
  // The reference disappears from the list and the expansion goes on, so "-F4" still takes effect
  // in the parse below.
  EXPECT_TRUE(Expand({missing.c_str(), "-F4"}) == std::vector<std::string>{"-F4"});
  parser_.ParseList(list_);
  EXPECT_TRUE(parser_.HasError());
  EXPECT_TRUE(parser_.HelpRequested());
  EXPECT_EQ(parser_.Options().first_frame, 4);
  EXPECT_TRUE(log.Has("couldn't open config file for reading"));
  ASSERT_EQ(parser_.ErrorReasons().size(), 1u);
  EXPECT_NE(parser_.ErrorReasons()[0].find("missing.cfg"), std::string::npos);
}

// What is no configuration file is refused unread, with the reason: a pipe without a writer
// used to block the run, /dev/zero to expand for ever.
TEST(ConfigFileRefusalTest, PipesDevicesAndHugeFilesAreRefusedUnread) {
  kxtest::TempDir dir;
  const std::string fifo = dir.File("fifo.cfg"), huge = dir.File("huge.cfg");
  // Opening a pipe for reading waits until someone opens it for writing, and nobody does here. An
  // attempt to open it in the ordinary way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  kxtest::WriteFile(huge, "first-frame 3\n");
  // Extends the file to one byte over the limit without writing the content. Its first line is
  // valid, so reading any of it would show up as an argument.
  ASSERT_EQ(::truncate(huge.c_str(), off_t(Parser::kMaxConfigFileBytes + 1)), 0);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "is not a regular file (a device, pipe or socket); not read"},
      {"/dev/zero", "is not a regular file (a device, pipe or socket); not read"},
      {dir.path(), "is a folder; not read"},
      {huge, "is larger than 4 MB; not read"},
  };
  for (const auto& [path, why] : cases) {
    Parser parser;
    PackedStringList list;
    const std::string arg = "--config-file=" + path;
    const char* argv[] = {"kalvex", arg.c_str(), "-F4"};
    parser.ExpandArguments(list, 3, argv, "config-file");
    parser.ParseList(list);
    EXPECT_TRUE(parser.HasError()) << path;
    ASSERT_EQ(parser.ErrorReasons().size(), 1u) << path;
    // The whole text is compared, so each kind of path must get its own explanation and not a
    // general failure to open.
    EXPECT_EQ(parser.ErrorReasons()[0], "config file " + path + " " + why);
  }
}

// Without a path there is nothing to expand, so the reference passes through unchanged and is
// turned down as an option by ParseList. Dropping it during expansion would hide the mistake.
TEST_F(ConfigFileTest, EmptyReferenceStaysAnArgumentAndIsRejected) {
  EXPECT_EQ(Expand({"--config-file="}), (std::vector<std::string>{"--config-file="}));
  parser_.ParseList(list_);
  EXPECT_TRUE(parser_.HasError());
  EXPECT_TRUE(parser_.HelpRequested());
}

}  // namespace
