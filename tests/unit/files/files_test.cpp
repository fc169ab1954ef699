// Folder and file primitives against a real temporary folder: existence, creation, sizes, MD5, copies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/image_fixtures.hpp"
#include "helper/files.hpp"
#include "helper/folders.hpp"
#include "support/run_program.hpp"

namespace zelvora::helper {
namespace {

using fixtures::ReadBytes;
using fixtures::WriteBytes;
namespace fs = std::filesystem;

// Runs the file helpers on real files in a temporary folder and compares their results with the
// bytes, sizes and links found on disk. Tests on this fixture get a fresh folder each, and Path
// turns a plain name into a full path inside it. The last tests need no folder: they cover joining
// outside names to a folder, cleaning extensions and finding the program's own folder. Many
// helpers return a status or a value with an error text, so ok() is checked before a result is
// read.
class FilesInTempDir : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  zelvora::testing::TempDir dir_;
};

// In this table FolderExists is false only for the path that is missing, so a true answer does not
// prove that a directory is there.
TEST_F(FilesInTempDir, ExistenceTestsTellFilesFromFolders) {
  WriteBytes(Path("file"), "x");
  struct Case {
    std::string path;
    bool file_exists;
    bool folder_exists;
  };
  const Case cases[] = {
      {Path("file"), true, true},           // a plain file counts as an existing folder path
      {dir_.path().string(), false, true},  // a folder is not a file
      {Path("missing"), false, false},
      {Path("file/below"), false, true},  // "not a directory" is not "does not exist"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileExists(c.path), c.file_exists) << c.path;
    EXPECT_EQ(FolderExists(c.path), c.folder_exists) << c.path;
  }
}

TEST_F(FilesInTempDir, CheckAndCreateDirCreatesParentsAndAcceptsExistingPaths) {
  ASSERT_TRUE(CheckAndCreateDir(Path("a/b/c")).ok());
  EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
  EXPECT_TRUE(CheckAndCreateDir(Path("a/b/c")).ok());
  WriteBytes(Path("plain"), "x");
  // Success therefore does not promise a directory: code that goes on to create files below the
  // path can still fail.
  EXPECT_TRUE(CheckAndCreateDir(Path("plain")).ok()) << "an existing path, folder or not, is no error";
}

TEST_F(FilesInTempDir, CheckAndCreateDirReportsTheCreationFailure) {
  WriteBytes(Path("plain"), "x");
  const auto status = CheckAndCreateDir(Path("plain/sub/dir"));
  // stat reports "not a directory" (not "does not exist"), which is returned as it is.
  ASSERT_FALSE(status.ok());

  // A path that does not exist and cannot be created, even by root: /proc holds no new folders.
  const auto refused = CheckAndCreateDir("/proc/self/zelvora-test/dir");
  ASSERT_FALSE(refused.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // reason that follows the prefix is not checked.
  EXPECT_EQ(refused.error().text.rfind("failed to create directory: ", 0), 0u) << refused.error().text;
}

TEST_F(FilesInTempDir, FileSizeIsTheByteCount) {
  WriteBytes(Path("ten"), std::string(10, 'z'));
  EXPECT_EQ(FileSize(Path("ten")), 10);
  // -1 marks the failure, since 0 is the valid size of an empty file.
  EXPECT_EQ(FileSize(Path("missing")), -1);
}

TEST_F(FilesInTempDir, Md5MatchesTheReferenceVectors) {
  struct Case {
    std::string content;
    std::string md5;
  };
  // The first row shows that an empty file is no error but has a digest of its own.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},  // many read chunks
  };
  for (const auto& c : cases) {
    WriteBytes(Path("data"), c.content);
    const auto md5 = CalculateFileMD5(Path("data"));
    ASSERT_TRUE(md5.ok()) << md5.error().text;
    EXPECT_EQ(*md5, c.md5) << "content of " << c.content.size() << " bytes";
  }
  EXPECT_FALSE(CalculateFileMD5(Path("missing")).ok());
  EXPECT_FALSE(CalculateFileMD5(dir_.path().string()).ok()) << "a folder cannot be read as a file";
}

TEST_F(FilesInTempDir, CopyToANewNameSharesTheFile) {
  WriteBytes(Path("src"), "payload");
  ASSERT_TRUE(CopyFile(Path("src"), Path("dst")).ok());
  EXPECT_EQ(ReadBytes(Path("dst")), "payload");
  // Both names lead to the same file, so a later write in place through one name shows through the
  // other. Code that wants to edit the copy alone must replace it instead of writing into it.
  EXPECT_TRUE(fs::equivalent(Path("src"), Path("dst"))) << "a new destination is a hard link";
}

TEST_F(FilesInTempDir, CopyOntoAnExistingFileReplacesItsContent) {
  WriteBytes(Path("src"), "new");
  // The name is taken, so no new link can be made under it and the content has to be replaced. The
  // longer old text would show up as a tail if it were not truncated.
  WriteBytes(Path("dst"), "old content that is longer");
  ASSERT_TRUE(CopyFile(Path("src"), Path("dst")).ok());
  EXPECT_EQ(ReadBytes(Path("dst")), "new");
  // Reading the source again catches a copy that emptied it or ran the wrong way.
  EXPECT_EQ(ReadBytes(Path("src")), "new");
}

TEST_F(FilesInTempDir, CopyOntoItselfChangesNothing) {
  WriteBytes(Path("src"), "same");
  ASSERT_TRUE(CopyFile(Path("src"), Path("src")).ok());
  // Opening one file as source and destination would truncate it before it is read. The "/./"
  // spelling shows that comparing the path texts is not enough to notice this.
  ASSERT_TRUE(CopyFile(Path("src"), (dir_.path() / "." / "src").string()).ok()) << "another name, same file";
  EXPECT_EQ(ReadBytes(Path("src")), "same");
}

TEST_F(FilesInTempDir, CopyRefusesFoldersAndMissingSources) {
  WriteBytes(Path("src"), "x");
  fs::create_directory(Path("folder"));

  const auto onto_folder = CopyFile(Path("src"), Path("folder"));
  ASSERT_FALSE(onto_folder.ok());
  // The message gives the last part of the path and the mode string. The expected text stops after
  // "drwx", because the bits for group and others depend on the umask.
  EXPECT_EQ(onto_folder.error().text.rfind("CopyFile: non-regular destination file folder (\"drwx", 0), 0u)
      << onto_folder.error().text;

  const auto from_folder = CopyFile(Path("folder"), Path("dst"));
  ASSERT_FALSE(from_folder.ok());
  EXPECT_EQ(from_folder.error().text.rfind("CopyFile: non-regular source file folder (\"drwx", 0), 0u)
      << from_folder.error().text;
  EXPECT_FALSE(fs::exists(Path("dst")));

  EXPECT_FALSE(CopyFile(Path("missing"), Path("dst")).ok());
  EXPECT_FALSE(fs::exists(Path("dst")));
}

TEST_F(FilesInTempDir, ReplacingWriteLeavesOnlyTheFinishedFile) {
  WriteBytes(Path("target"), "old");
  ASSERT_TRUE(WriteFileReplacing(Path("target"), "new bytes").ok());
  EXPECT_EQ(ReadBytes(Path("target")), "new bytes");
  {
    // Bytes written here must stay out of the target until Commit, and the destructor must remove
    // them. The inner braces end the object's life before the folder is counted.
    auto abandoned = ReplacingFile::Create(Path("target"));
    ASSERT_TRUE(abandoned.ok());
    ASSERT_TRUE(abandoned->Write("half").ok());
  }  // destroyed without Commit
  EXPECT_EQ(ReadBytes(Path("target")), "new bytes");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 1) << "no temporary file may stay behind";

  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(Path("target").c_str(), &info), 0);
  // The result must have the mode of an ordinary new file: with a umask of 022 that is 0644. A
  // temporary file made with mkstemp starts at 0600 and would keep that through a rename.
  EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

struct JoinCase {
  const char* name;
  // A std::string and not a char pointer, so that the Nul case can carry a zero byte inside its
  // three characters.
  std::string file_name;
  bool allowed;
};

class JoinInsideFolder : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinInsideFolder, KeepsOutsideNamesInTheirFolder) {
  // The folder is only text here: nothing in the test creates it.
  const auto joined = JoinInside("/srv/uploads", GetParam().file_name);
  EXPECT_EQ(joined.ok(), GetParam().allowed) << GetParam().file_name;
  if (joined.ok()) {
    EXPECT_EQ(*joined, "/srv/uploads/" + GetParam().file_name);
  }
}

// Two dots are refused only as a whole name or path part: "a..b.pdf" passes, ".." does not. A
// backslash is refused although Linux allows it in names, and "a\0b" would be cut to "a" by calls
// that take C strings.
INSTANTIATE_TEST_SUITE_P(
    Table, JoinInsideFolder,
    ::testing::Values(JoinCase{"PlainName", "photo.jpg", true}, JoinCase{"DotsInsideName", "a..b.pdf", true},
                      JoinCase{"Parent", "..", false}, JoinCase{"Current", ".", false},
                      JoinCase{"Empty", "", false}, JoinCase{"ParentPath", "../etc/passwd", false},
                      JoinCase{"Absolute", "/etc/passwd", false}, JoinCase{"SubFolder", "a/b.jpg", false},
                      JoinCase{"Backslash", "..\\x", false}, JoinCase{"Nul", std::string("a\0b", 3), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CleanExtension, KeepsOnlyLettersAndDigits) {
  // One dot leads the result if letters or digits remain: "pdf" gains one, ".tar.gz" loses its
  // inner one, and "/.." ends up empty instead of as a lone dot. Upper case is kept.
  const std::pair<std::string, std::string> cases[] = {
      {".png", ".png"},      {".PNG", ".PNG"}, {"pdf", ".pdf"}, {"./../x", ".x"},
      {".tar.gz", ".targz"}, {"", ""},         {"/..", ""}};
  for (const auto& [input, expected] : cases) EXPECT_EQ(CleanExtension(input), expected) << input;
}

TEST(ProgramFolders, AreTheAbsoluteFolderOfTheRunningProgram) {
  if (FileExists(kDevelopmentMarkerFile)) GTEST_SKIP() << "the development marker redirects the base folder";
  // On Linux this link names the running binary, so the expected folder does not depend on the
  // working directory.
  const std::string expected = fs::canonical("/proc/self/exe").parent_path().string();
  EXPECT_EQ(GetBasePath(), expected);
  EXPECT_EQ(GetRuntimeDir(), expected);
}

}  // namespace
}  // namespace zelvora::helper
