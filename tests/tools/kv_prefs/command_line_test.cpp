// The command lines of kv_prefs against exit code, output, files and log.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/kv_prefs/prefs_fixture.h"

namespace kvprefs_test {
namespace {

namespace fs = std::filesystem;

// The exact text that -h and --help must print on standard output.
const char kUsage[] =
    "usage: kv_prefs [options] <filename>\n"
    "   -d --debug [level]      control verbosity -- bigger level = more verbose\n"
    "   -h --help               print this usage and exit\n"
    "   -r --read <name>        print the value of <name> (can appear multiple times)\n"
    "   -w --write <name:value> write string <value> to <name> (can appear multiple times)\n"
    "   -v --version            display version information\n";

// With no file name, the error line comes first and the full usage follows, both on standard
// output.
const std::string kNoFileUsage =
    std::string("kv_prefs: usage error: no filename specified\n") + kUsage;

// The seeded contents of prefs.xml: an empty value, a case-sensitive name and a value holding
// colons for the read cases.
const Entries kPrefs = {
    {"color", "red"}, {"size", "10"}, {"Empty", ""}, {"url", "http://x:8080/a"}};

// What a case expects of one file in the work folder after the run. Files
// the case does not name must be exactly as they were seeded.
struct FileCheck {
    // Only the member that kind selects is compared. The other stays empty.
    enum Kind { kAbsent, kText, kEntries } kind;
    std::string path;
    std::string text;
    Entries entries;
};

// The brace lists follow member order: kind, path, text, entries.
FileCheck absent(const std::string& path) {
    return {FileCheck::kAbsent, path, {}, {}};
}
FileCheck text(const std::string& path, const std::string& contents) {
    return {FileCheck::kText, path, contents, {}};
}
FileCheck entries(const std::string& path, const Entries& expected) {
    return {FileCheck::kEntries, path, {}, expected};
}

// Starts from kPrefs and keeps its order. Each change overwrites every entry whose name matches
// exactly, including case, and a name with no match is appended at the end. For example, {size:12,
// shape:round} gives color red, size 12, Empty, url, shape round.
Entries prefsWith(const Entries& changes) {
    Entries result = kPrefs;
    for (const auto& change : changes) {
        bool replaced = false;
        for (auto& entry : result)
            if (entry.first == change.first) {
                entry.second = change.second;
                replaced = true;
            }
        if (!replaced) result.push_back(change);
    }
    return result;
}

// One row of the command-line table. args are given to run after "$W" expansion, exitCode and out
// are matched exactly against the process, and files lists the only files allowed to differ from
// their seeded state.
struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::vector<FileCheck> files;
    // Messages ("<p> text") that the run must log; "$W" stands for the work
    // folder's absolute path.
    std::vector<std::string> logs;
};

// Lets gtest print a failing parameter by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const CommandCase& c) {
    return os << c.name;
}

// The table expects exit code 0 on success, 1 for usage and validation errors, and 2 when a file
// cannot be read, written or accepted. Log messages the table does not name may appear freely,
// since the test only checks that the listed ones are present.
const CommandCase kCases[] = {
    // Reading.
    {"OneNamePrintsTheBareValue", {"-r", "color", "prefs.xml"}, 0, "red\n", {}, {}},
    {"SeveralNamesPrintNameAndQuotedValue",
     {"-r", "color", "-r", "size", "prefs.xml"},
     0,
     "color: \"red\"\nsize: \"10\"\n",
     {},
     {}},
    {"EmptyValuePrintsAnEmptyLine", {"-r", "Empty", "prefs.xml"}, 0, "\n", {}, {}},
    {"ValueWithColons", {"-r", "url", "prefs.xml"}, 0, "http://x:8080/a\n", {}, {}},
    {"LongOptions",
     {"--read", "color", "--read=size", "prefs.xml"},
     0,
     "color: \"red\"\nsize: \"10\"\n",
     {},
     {}},
    {"OptionsAfterTheFileName", {"prefs.xml", "-r", "color"}, 0, "red\n", {}, {}},
    {"AbsolutePathAndParentFolder", {"-r", "color", "$W/../work/prefs.xml"}, 0, "red\n", {}, {}},
    {"TwoFilesInTheOrderGiven", {"-r", "color", "prefs.xml", "blue.xml"}, 0, "red\nblue\n", {}, {}},
    {"AbsentNameIsReportedNotFailed",
     {"-r", "shape", "-r", "color", "prefs.xml"},
     0,
     "shape: <not present>\ncolor: \"red\"\n",
     {},
     {"<5> do_read: $W/prefs.xml doesn't contain a preference named \"shape\""}},
    {"NamesCompareWithCase",
     {"-r", "Color", "prefs.xml"},
     0,
     "Color: <not present>\n",
     {},
     {"<5> do_read: $W/prefs.xml doesn't contain a preference named \"Color\""}},
    {"MissingFileFailsAndIsNotCreated",
     {"-r", "color", "missing.xml"},
     2,
     "",
     {absent("missing.xml")},
     {"<5> do_read: $W/missing.xml does not exist"}},
    {"DirectoryFails", {"-r", "color", "sub"}, 2, "", {}, {"<5> do_read: $W/sub is a directory"}},
    {"FirstFailureStopsTheRun", {"-r", "color", "missing.xml", "prefs.xml"}, 2, "", {}, {}},
    {"FilesBeforeAFailureArePrinted",
     {"-r", "color", "prefs.xml", "missing.xml"},
     2,
     "red\n",
     {},
     {}},
    {"InvalidFileIsNotRead",
     {"-r", "color", "garbage.xml"},
     2,
     "",
     {},
     {"<3> do_read: $W/garbage.xml is not a valid preferences file"}},

    // Output file.
    {"OutputFileGetsTheValues",
     {"-o", "out.txt", "-r", "color", "prefs.xml"},
     0,
     "",
     {text("out.txt", "red\n")},
     {}},
    {"AbsentNamesGoToStdoutEvenWithAnOutputFile",
     {"-o", "out.txt", "-r", "color", "-r", "shape", "prefs.xml"},
     0,
     "shape: <not present>\n",
     {text("out.txt", "color: \"red\"\n")},
     {}},
    {"OutputFileIsReplaced",
     {"--output=old.txt", "-r", "size", "prefs.xml"},
     0,
     "",
     {text("old.txt", "10\n")},
     {}},
    {"OutputFileThatCannotBeOpened",
     {"-o", "nodir/out.txt", "-r", "color", "prefs.xml"},
     2,
     "",
     {},
     {"<3> main: error opening \"nodir/out.txt\""}},
    {"OutputWriteFailure",
     {"-o", "/dev/full", "-r", "color", "prefs.xml"},
     2,
     "",
     {},
     {"<3> do_read: error writing output file \"/dev/full\""}},
    {"OutputFileThatIsAlsoReadIsRefused",
     {"-o", "$W/prefs.xml", "-r", "color", "blue.xml", "prefs.xml"},
     1,
     "",
     {},
     {"<3> main: output file \"$W/prefs.xml\" is also a file to read"}},
    {"OutputFileWhenWritingIsRefused",
     {"-o", "out.txt", "-w", "a:1", "new.xml"},
     1,
     "",
     {absent("out.txt"), absent("new.xml")},
     {"<3> Params::Validate: output file doesn't make sense when not reading"}},

    // Writing.
    {"WriteCreatesAMissingFile",
     {"-w", "key:a:b", "new.xml"},
     0,
     "",
     {entries("new.xml", {{"key", "a:b"}})},
     {}},
    {"WriteEmptyValue", {"-w", "key:", "new.xml"}, 0, "", {entries("new.xml", {{"key", ""}})}, {}},
    {"WriteSameNameInOtherCaseReplacesTheValue",
     {"-w", "Key:1", "-w", "key:2", "new.xml"},
     0,
     "",
     {entries("new.xml", {{"Key", "2"}})},
     {}},
    {"WriteKeepsTheOtherEntriesInPlace",
     {"-w", "size:12", "-w", "shape:round", "prefs.xml"},
     0,
     "",
     {entries("prefs.xml", prefsWith({{"size", "12"}, {"shape", "round"}}))},
     {}},
    {"WriteKeysInTheFileCompareWithCase",
     {"--write=Color:green", "prefs.xml"},
     0,
     "",
     {entries("prefs.xml", prefsWith({{"Color", "green"}}))},
     {}},
    {"WriteTwoFiles",
     {"-w", "color:green", "prefs.xml", "new.xml"},
     0,
     "",
     {entries("prefs.xml", prefsWith({{"color", "green"}})),
      entries("new.xml", {{"color", "green"}})},
     {}},
    {"WriteIntoADirectoryFails",
     {"-w", "a:1", "sub"},
     2,
     "",
     {},
     {"<5> do_write: $W/sub is a directory"}},
    {"WriteNeverReplacesAnInvalidFile",
     {"-w", "a:1", "garbage.xml"},
     2,
     "",
     {},
     {"<3> do_write: $W/garbage.xml is not a valid preferences file"}},
    {"WriteNeverReplacesXmlWithAnotherRoot",
     {"-w", "a:1", "other-root.xml"},
     2,
     "",
     {},
     {"<3> do_write: $W/other-root.xml is not a valid preferences file"}},
    {"WriteSaveFailure",
     {"-w", "a:1", "plainfile/new.xml"},
     2,
     "",
     {},
     {"<3> do_write: error saving $W/plainfile/new.xml"}},
    {"FilesWrittenBeforeAFailureKeepTheirChanges",
     {"-w", "color:green", "prefs.xml", "garbage.xml", "new.xml"},
     2,
     "",
     {entries("prefs.xml", prefsWith({{"color", "green"}})), absent("new.xml")},
     {}},

    // Usage.
    {"NoArguments", {}, 1, kNoFileUsage, {}, {"<3> main: no filename specified"}},
    {"NoFileNameAfterOptions",
     {"-r", "color"},
     1,
     kNoFileUsage,
     {},
     {"<3> main: no filename specified"}},
    {"Help", {"-h"}, 0, kUsage, {}, {}},
    {"HelpLong", {"--help"}, 0, kUsage, {}, {}},
    {"HelpAmongOtherOptions", {"-r", "color", "-h", "prefs.xml"}, 0, kUsage, {}, {}},
    {"ReadAndWrite",
     {"-r", "color", "-w", "a:1", "prefs.xml"},
     1,
     "",
     {},
     {"<3> Params::Validate: can't both read and write"}},
    {"NeitherReadNorWrite",
     {"prefs.xml"},
     1,
     "",
     {},
     {"<3> Params::Validate: must either read or write"}},
    {"EmptyReadName",
     {"-r", "", "prefs.xml"},
     1,
     "",
     {},
     {"<3> Params::AddPrefToRead: empty preference name"}},
    {"EmptyWriteArgument",
     {"-w", "", "prefs.xml"},
     1,
     "",
     {},
     {"<3> Params::AddPrefToWrite: empty preference name"}},
    {"EmptyWriteNameIsRefused",
     {"-w", ":value", "prefs.xml"},
     1,
     "",
     {},
     {"<3> Params::AddPrefToWrite: empty preference name"}},
    {"WriteArgumentWithoutColon",
     {"-w", "novalue", "prefs.xml"},
     1,
     "",
     {},
     {"<3> Params::AddPrefToWrite: novalue must be of the form <name:value>"}},
    {"UnknownShortOptionIsIgnored",
     {"-x", "-r", "color", "prefs.xml"},
     0,
     "red\n",
     {},
     {"<4> unknown option or missing argument x(120) -- ignoring"}},
    {"UnknownLongOptionIsIgnored",
     {"--colour", "-r", "color", "prefs.xml"},
     0,
     "red\n",
     {},
     {"<4> unknown long option or missing argument \"--colour\""}},
    {"MissingArgumentIsIgnored",
     {"prefs.xml", "-r"},
     1,
     "",
     {},
     {"<4> unknown option or missing argument r(114) -- ignoring",
      "<3> Params::Validate: must either read or write"}},
    {"MissingArgumentOfALongOptionIsIgnored",
     {"prefs.xml", "--read"},
     1,
     "",
     {},
     {"<4> unknown long option or missing argument \"--read\"",
      "<3> Params::Validate: must either read or write"}},
    {"MissingArgumentOfAnAbbreviatedLongOption",
     {"-w", "a:1", "prefs.xml", "--out"},
     0,
     "",
     {entries("prefs.xml", prefsWith({{"a", "1"}}))},
     {"<4> unknown long option or missing argument \"--out\""}},
    {"UnknownShortOptionInAGroupAfterALongOption",
     {"--debug", "-xd", "-r", "color", "prefs.xml"},
     0,
     "red\n",
     {},
     {"<4> unknown option or missing argument x(120) -- ignoring"}},
    {"DetachedDebugLevelIsAFileName",
     {"-r", "color", "-d", "3", "prefs.xml"},
     2,
     "",
     {},
     {"<5> do_read: $W/3 does not exist"}},
    {"ReadNameThatIsNotUtf8", {"-r", "col\xc3", "prefs.xml"}, 1, "", {}, {}},
    {"WriteValueThatIsNotUtf8", {"-w", "key:\xff", "new.xml"}, 1, "", {absent("new.xml")}, {}},
    {"FileNameThatIsNotUtf8", {"-w", "key:v", "new\xff.xml"}, 2, "", {absent("new\xff.xml")}, {}},
    // Overlong forms and sequences cut short once got past the check and
    // then corrupted the heap.
    {"ReadNameWithOverlongNul", {"-r", "\xc0\x80", "prefs.xml"}, 1, "", {}, {}},
    {"ReadNameWithOverlongSlash", {"-r", "a\xc0\xaf", "prefs.xml"}, 1, "", {}, {}},
    {"WriteValueWithOverlong", {"-w", "k:\xe0\x80\xaf", "new.xml"}, 1, "", {}, {}},
    {"WriteValueWithSurrogate", {"-w", "k:\xed\xa0\x80", "new.xml"}, 1, "", {}, {}},
    {"FileNameWithOverlong",
     {"-w", "key:v", "\xc0\x80.xml"},
     2,
     "",
     {absent("\xc0\x80.xml")},
     {"<3> do_write: file name \"\xc0\x80.xml\" is not valid UTF-8"}},

    // Files that hung, overran or crashed JUCE's reader are refused, read or
    // written, and stay as they are.
    {"ReadRefusesInstructionBeforeText",
     {"-r", "a", "instruction_then_text.xml"},
     2,
     "",
     {},
     {"<3> construct_props_file: refused $W/instruction_then_text.xml: line 1: a processing "
      "instruction is not accepted",
      "<3> do_read: $W/instruction_then_text.xml is not a valid preferences file"}},
    {"WriteRefusesInstructionBeforeText",
     {"-w", "a:1", "instruction_then_text.xml"},
     2,
     "",
     {},
     {"<3> do_write: $W/instruction_then_text.xml is not a valid preferences file"}},
    {"ReadRefusesTruncatedCharacter",
     {"-r", "title", "truncated_character_at_end.xml"},
     2,
     "",
     {},
     {"<3> construct_props_file: refused $W/truncated_character_at_end.xml: not valid UTF-8 at "
      "byte 103"}},
    {"WriteRefusesBadLeadByteInAttribute",
     {"-w", "title:x", "bad_lead_byte_in_attribute.xml"},
     2,
     "",
     {},
     {"<3> do_write: $W/bad_lead_byte_in_attribute.xml is not a valid preferences file"}},
    {"ReadRefusesBadLeadByteInInstruction",
     {"-r", "a", "bad_lead_byte_in_instruction.xml"},
     2,
     "",
     {},
     {"<3> do_read: $W/bad_lead_byte_in_instruction.xml is not a valid preferences file"}},
    {"ReadRefusesTruncatedCharacterReference",
     {"-r", "a", "truncated_character_reference.xml"},
     2,
     "",
     {},
     {"<3> do_read: $W/truncated_character_reference.xml is not a valid preferences file"}},
    {"ReadRefusesValueWithTextThenNestedElements",
     {"-r", "v", "value_text_then_nested_elements.xml"},
     2,
     "",
     {},
     {"<3> construct_props_file: refused $W/value_text_then_nested_elements.xml: element <b> "
      "follows text and holds elements"}},
    {"ReadsValuesHeldAsXml",
     {"-r", "fragment", "-r", "mixed", "xml_value.xml"},
     0,
     "fragment: \"<b>bold</b>\"\nmixed: \"<a>x<b>y</b>z</a>\"\n",
     {},
     {}},
};

// The reproducers of the preferences file's fuzz target.
const char* const kCorpusFiles[] = {
    "instruction_then_text.xml",           "truncated_character_at_end.xml",
    "bad_lead_byte_in_attribute.xml",      "bad_lead_byte_in_instruction.xml",
    "value_text_then_nested_elements.xml", "xml_value.xml",
    "truncated_character_reference.xml",
};

// Each case runs in the work folder that KvPrefsTest provides, using its workFile, writePrefs,
// run, readPrefs, logMessages and work_. seeded_ remembers every seeded file's bytes so the test
// can prove that unnamed files were left untouched.
class CommandLineTest : public KvPrefsTest, public ::testing::WithParamInterface<CommandCase> {
protected:
    // Every case starts from the same seeded set: two valid files, a non-XML file, XML with a
    // different root, a plain file standing where a folder would be, an old output file, a
    // directory and the fuzz reproducers.
    void SetUp() override {
        writePrefs(workFile("prefs.xml"), kPrefs);
        writePrefs(workFile("blue.xml"), {{"color", "blue"}});
        seed("garbage.xml", "not a preferences file\n");
        seed("other-root.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SETTINGS>\n"
             "  <VALUE name=\"a\" val=\"0\"/>\n</SETTINGS>\n");
        seed("plainfile", "a file where a folder would be\n");
        seed("old.txt", "old contents\n");
        fs::create_directories(workFile("sub"));
        // Copied from the source tree. Because readFile returns empty on failure, a reproducer
        // that cannot be found is seeded as an empty file.
        for (const char* name : kCorpusFiles)
            seed(name,
                 kvtest::readFile(
                     std::string(KV_SOURCE_DIR "/tests/tools/kv_prefs/corpus/prefs_file/") + name));
        // These two files were written by writePrefs rather than seed, so their bytes are read
        // back to record them.
        seeded_["prefs.xml"] = kvtest::readFile(workFile("prefs.xml"));
        seeded_["blue.xml"] = kvtest::readFile(workFile("blue.xml"));
    }

    void seed(const std::string& name, const std::string& contents) {
        // A fatal assertion here only leaves seed, so SetUp continues but the test is already
        // failed and the file is not recorded in seeded_.
        ASSERT_TRUE(kvtest::writeFile(workFile(name), contents));
        seeded_[name] = contents;
    }

    // Replaces each "$W" with the work folder's canonical path, which resolves symlinks so that it
    // matches the paths the program logs. If the folder resolves to /r/w, "$W/sub" becomes
    // "/r/w/sub".
    std::string expand(std::string text) const {
        const std::string work = fs::canonical(work_).string();
        for (size_t at = text.find("$W"); at != std::string::npos;
             at = text.find("$W", at + work.size())) {
            text.replace(at, 2, work);
        }
        return text;
    }

    std::map<std::string, std::string> seeded_;
};

TEST_P(CommandLineTest, ExitCodeOutputFilesAndLog) {
    const CommandCase& c = GetParam();
    std::vector<std::string> args;
    // Only arguments are expanded here. Expected log lines are expanded one by one below.
    for (const std::string& arg : c.args) args.push_back(expand(arg));

    const RunResult result = run(args);

    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, c.out);
    // Every case expects an empty standard error. Usage text is compared against standard output,
    // and diagnostics are compared through the log.
    EXPECT_EQ(result.err, "");

    std::map<std::string, bool> checked;
    for (const FileCheck& check : c.files) {
        const std::string path = workFile(check.path);
        // Marks the file as named, so the seeded-contents loop below skips it.
        checked[check.path] = true;
        switch (check.kind) {
            case FileCheck::kAbsent:
                EXPECT_FALSE(fs::exists(path)) << check.path;
                break;
            case FileCheck::kText:
                EXPECT_EQ(kvtest::readFile(path), check.text) << check.path;
                break;
            case FileCheck::kEntries:
                EXPECT_EQ(readPrefs(path), check.entries) << check.path;
                break;
        }
    }
    // Any seeded file that the case does not name must still hold its seeded bytes, including the
    // reproducers and garbage.xml after a refused read or write.
    for (const auto& [name, contents] : seeded_) {
        if (checked.count(name)) continue;
        EXPECT_EQ(kvtest::readFile(workFile(name)), contents) << name << " was changed";
    }
    // new.xml is never seeded, so a case that does not name it must not have created it.
    if (!checked.count("new.xml")) {
        EXPECT_FALSE(fs::exists(workFile("new.xml")));
    }

    // Only this run's lines are fetched by its process id, because the log is shared across runs.
    const std::vector<std::string> messages = logMessages(result.pid);
    // Even failing or help runs must log something, so an empty result means logging itself is
    // broken.
    ASSERT_FALSE(messages.empty()) << "nothing logged";
    for (const std::string& expected : c.logs) {
        EXPECT_NE(std::find(messages.begin(), messages.end(), expand(expected)), messages.end())
            << "not logged: " << expand(expected);
    }
}

// The case name becomes the gtest test name, so names must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(KvPrefs, CommandLineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             return std::string(info.param.name);
                         });

// The version line goes to standard output for -v, and to the log at
// priority 5 with the program's full path on every start.
TEST_F(KvPrefsTest, VersionLineIsPrintedAndLogged) {
    const RunResult result = run({"-v"});
    EXPECT_EQ(result.exitCode, 0);
    // "kv_prefs version <version> built <stamp>\n"
    const std::string start = "kv_prefs version ";
    // The text between "kv_prefs version " and " built " is the version, and the rest before the
    // newline is the stamp.
    const size_t built = result.out.find(" built ");
    // rfind with position 0 only matches at the start, so this is a prefix test.
    ASSERT_EQ(result.out.rfind(start, 0), 0u) << result.out;
    ASSERT_NE(built, std::string::npos) << result.out;
    ASSERT_EQ(result.out.back(), '\n');
    const std::string version = result.out.substr(start.size(), built - start.size());
    // 7 is the length of " built " and 8 adds the trailing newline. For "kv_prefs version V built
    // S\n" (size 27, built 18), the stamp is substr(25, 27-18-8), which gives "S".
    const std::string stamp = result.out.substr(built + 7, result.out.size() - built - 8);
    EXPECT_EQ(version, KV_PREFS_VERSION);
    EXPECT_FALSE(stamp.empty());

    const std::vector<LogLine> lines = logLines(result.pid);
    // A -v run must log the version line and nothing else.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, 5);
    // The log carries the resolved absolute path of the executable, so KV_PREFS_EXE is made
    // canonical before comparing.
    const std::string fullPath = fs::canonical(KV_PREFS_EXE).string();
    EXPECT_EQ(lines[0].message, fullPath + " version " + version + " built " + stamp);

    // The long form must produce exactly the same output, stamp included.
    const RunResult longForm = run({"--version"});
    EXPECT_EQ(longForm.exitCode, 0);
    EXPECT_EQ(longForm.out, result.out);
}

// Every run starts with its version line, and its lines carry the
// identity and process id of the run; two runs append to one log.
TEST_F(KvPrefsTest, RunsAppendTheirOwnLinesToTheSharedLog) {
    // The first run logs at priority 5 under the default mask. The second adds a bare -d, which
    // also opens priority 7.
    writePrefs(workFile("prefs.xml"), kPrefs);
    const RunResult first = run({"-r", "nothing", "prefs.xml"});
    const RunResult second = run({"-d", "-w", "a:1", "prefs.xml"});
    ASSERT_EQ(first.exitCode, 0);
    ASSERT_EQ(second.exitCode, 0);
    // Distinct process ids are what let logMessages separate the two runs' lines in the one log.
    ASSERT_NE(first.pid, second.pid);

    const std::string work = fs::canonical(work_).string();
    // at(0) throws if the first run logged nothing. The same executable gives both runs an
    // identical version line.
    const std::string version = logMessages(first.pid).at(0);
    EXPECT_EQ(version.rfind("<5> " + fs::canonical(KV_PREFS_EXE).string() + " version ", 0), 0u)
        << version;
    EXPECT_EQ(logMessages(first.pid),
              (std::vector<std::string>{
                  version, "<5> do_read: " + work +
                               "/prefs.xml doesn't contain a preference named \"nothing\""}));
    // Under -d the write run logs its parsed name, its value and the write itself at priority 7,
    // after the version line.
    EXPECT_EQ(logMessages(second.pid),
              (std::vector<std::string>{version, "<7> Params::AddPrefToWrite: name: \"a\"",
                                        "<7> Params::AddPrefToWrite: value: \"1\"",
                                        "<7> do_write: writing (a,1) to " + work + "/prefs.xml"}));
}

}  // namespace
}  // namespace kvprefs_test
