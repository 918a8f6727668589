// SPDX-License-Identifier: MIT
// The manual page, the bash completion, README and the guide in docs/ against the tool they
// describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run_binary.hpp"
#include "shell.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kManPage = SOURCE_DIR "/docs/bincrc.1";

// Every option the tool's own usage text lists, short and long.
std::set<std::string> usage_options() {
    const std::string usage = run_bincrc({"-h"}).out;
    const size_t begin = usage.find("Options:");
    const size_t end = usage.find("Examples:");
    std::set<std::string> options;
    if (begin == std::string::npos || end == std::string::npos) {
        return options;
    }
    const std::string table = usage.substr(begin, end - begin);
    const std::regex option(R"((^|[ ,])(--?[A-Za-z0-9][-A-Za-z0-9]*))");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), option);
         it != std::sregex_iterator(); ++it) {
        options.insert((*it)[2]);
    }
    return options;
}

// The usage text's options and those it leaves out on purpose, as it stays word for word as
// it was: the man page and the completion know them all.
std::set<std::string> every_option() {
    std::set<std::string> options = usage_options();
    for (const char* unlisted : {"--version", "--identify", "--crc", "--big-endian", "--append",
                                 "--pad-to", "--fill", "--format", "--at", "--range",
                                 "--layout", "--set", "--c-header"}) {
        options.insert(unlisted);
    }
    return options;
}

// The rows of the catalogue as `--crc list` prints them: name, parameters and check value.
std::vector<std::string> catalogue_rows() {
    std::istringstream list(run_bincrc({"--crc", "list"}).out);
    std::vector<std::string> rows;
    bool in_table = false;
    for (std::string line; std::getline(list, line);) {
        if (line.starts_with("NAME ")) {
            in_table = true;
        } else if (in_table && line.empty()) {
            break;
        } else if (in_table) {
            rows.push_back(line);
        }
    }
    return rows;
}

// What `--crc` accepts by name: each catalogue name, its short form without "CRC-32/" or
// "CRC-16/", the aliases and `list`.
std::set<std::string> crc_names() {
    std::set<std::string> names{"crc32",     "crc32c",  "ccitt-false", "x-25",
                                "aug-ccitt", "buypass", "maxim",       "list"};
    for (const std::string& row : catalogue_rows()) {
        const std::string name = row.substr(0, row.find(' '));
        names.insert(name);
        names.insert(name.substr(name.find('/') + 1));
    }
    return names;
}

std::set<std::string> long_options() {
    std::set<std::string> result;
    for (const std::string& option : every_option()) {
        if (option.starts_with("--")) {
            result.insert(option);
        }
    }
    return result;
}

TEST(ManPage, RendersWithoutWarnings) {
    if (!have_program("groff")) {
        GTEST_SKIP() << "groff is not installed";
    }
    const ShellResult render = run_shell("groff -man -Tutf8 -ww -z " + quoted(kManPage));
    EXPECT_EQ(render.status, 0);
    EXPECT_EQ(render.err, "");
}

TEST(ManPage, TitleLineCarriesTheProjectVersion) {
    std::ifstream page(kManPage);
    std::string line;
    while (std::getline(page, line) && !line.starts_with(".TH ")) {
    }
    EXPECT_NE(line.find("\"bincrc " PROJECT_VERSION_TEXT "\""), std::string::npos) << line;
}

TEST(ManPage, DocumentsEveryOption) {
    if (!have_program("groff")) {
        GTEST_SKIP() << "groff is not installed";
    }
    // Plain text: no bold or underline by overstriking or escape sequences.
    const ShellResult render = run_shell("groff -man -Tutf8 -P-cbou " + quoted(kManPage));
    ASSERT_EQ(render.status, 0) << render.err;
    const std::string options_section = render.out.substr(
        render.out.find("\nOPTIONS\n"),
        render.out.find("\nCRC TRAILER FORMAT\n") - render.out.find("\nOPTIONS\n"));
    const std::set<std::string> options = every_option();
    ASSERT_GE(options.size(), 17u);
    for (const std::string& option : options) {
        const std::regex listed("(^|[ \n])" + option + "([ ,\n]|$)");
        EXPECT_TRUE(std::regex_search(options_section, listed))
            << option << " is not documented under OPTIONS";
    }
}

// The catalogue as `--crc list` prints it, each row with its parameters and check value.
TEST(ManPage, ListsTheCatalogue) {
    if (!have_program("groff")) {
        GTEST_SKIP() << "groff is not installed";
    }
    const ShellResult render = run_shell("groff -man -Tutf8 -P-cbou " + quoted(kManPage));
    ASSERT_EQ(render.status, 0) << render.err;
    const std::vector<std::string> rows = catalogue_rows();
    ASSERT_FALSE(rows.empty());
    for (const std::string& row : rows) {
        const std::string columns = row.substr(0, row.rfind("0x") + 10);  // up to CHECK
        EXPECT_NE(render.out.find(" " + columns + "\n"), std::string::npos)
            << "the manual page lacks the row \"" << columns << "\"";
    }
}

// What the completion offers for the command line `words`, the last being completed, run
// in a directory holding image.bin, notes.txt and the directory sub. The completion is the
// installed file (installed beside that directory), loaded the way README tells a user to.
class CompletionTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        const ShellResult install =
            run_shell(quoted(CMAKE_COMMAND_PATH) + " --install " + quoted(BUILD_DIR) +
                      " --component extras --prefix " + quoted(path("prefix")));
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        completion_ = dir_ / "prefix/share/bash-completion/completions/bincrc";
    }

    std::set<std::string> offers(const std::vector<std::string>& words) {
        const fs::path cwd = dir_ / "work";
        fs::create_directories(cwd / "sub");
        write_file(cwd / "image.bin", bytes_of("image"));
        write_file(cwd / "notes.txt", bytes_of("notes"));
        std::string array;
        for (const std::string& word : words) {
            array += quoted(word) + " ";
        }
        const std::string script =
            "source " + quoted(completion_.string()) + " || exit 3\n" +
            "registered=$(complete -p bincrc) || exit 4\n"
            "function=${registered#*-F }; function=${function%% *}\n"
            "COMP_WORDS=(" +
            array + ")\n" +
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
            "\"$function\" bincrc \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        const ShellResult run = run_shell("bash --norc --noprofile -c " + quoted(script), cwd);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::set<std::string> result;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) {
                result.insert(line);
            }
        }
        return result;
    }

    fs::path completion_;
};

TEST_F(CompletionTest, OffersEveryOptionAfterAHyphen) {
    EXPECT_EQ(offers({"bincrc", "-"}), every_option());
    EXPECT_EQ(offers({"bincrc", "--"}), long_options());
    EXPECT_EQ(offers({"bincrc", "image.bin", "--ch"}), std::set<std::string>{"--check"});
    EXPECT_EQ(offers({"bincrc", "--split", "0x100", "--out"}),
              (std::set<std::string>{"--output1", "--output2"}));
}

TEST_F(CompletionTest, OffersFileNamesForTheImageAndTheSplitOutputs) {
    const std::set<std::string> all_files{"image.bin", "notes.txt", "sub"};
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {{"bincrc", ""}, all_files},
        {{"bincrc", "-c", ""}, all_files},
        {{"bincrc", "-v", "-w", "im"}, {"image.bin"}},
        {{"bincrc", "--split", "4096", "-1", "no"}, {"notes.txt"}},
        {{"bincrc", "--split", "4096", "--output2", ""}, all_files},
        {{"bincrc", "--split", "4096", "-2", "part2.bin", "s"}, {"sub"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offers(c.words), c.expected) << "completing after " << c.words.size() - 1
                                               << " words, last \"" << c.words.back() << "\"";
    }
}

TEST_F(CompletionTest, OffersNothingForTheSplitOffset) {
    EXPECT_EQ(offers({"bincrc", "--split", ""}), std::set<std::string>{});
    EXPECT_EQ(offers({"bincrc", "-v", "--split", "0x"}), std::set<std::string>{});
}

TEST_F(CompletionTest, OffersNothingForThePadSizeAndFillByte) {
    const std::vector<std::string> cases[] = {
        {"bincrc", "-w", "--pad-to", ""},
        {"bincrc", "-w", "--pad-to", "0x"},
        {"bincrc", "-w", "--pad-to", "4096", "--fill", ""},
    };
    for (const std::vector<std::string>& words : cases) {
        EXPECT_EQ(offers(words), std::set<std::string>{}) << "after " << words[words.size() - 2];
    }
}

TEST_F(CompletionTest, OffersTheFormatNames) {
    EXPECT_EQ(offers({"bincrc", "--format", ""}),
              (std::set<std::string>{"bin", "elf", "ihex", "srec"}));
    EXPECT_EQ(offers({"bincrc", "-w", "--format", "E"}), std::set<std::string>{"elf"});
    EXPECT_EQ(offers({"bincrc", "--format", "s"}), std::set<std::string>{"srec"});
}

// Every name `--crc` takes, matched without regard to case, and the file name after the model.
TEST_F(CompletionTest, OffersTheCrcModelNames) {
    const std::set<std::string> names = crc_names();
    ASSERT_GE(names.size(), 28u);
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {{"bincrc", "--crc", ""}, names},
        {{"bincrc", "-w", "--crc", "mp"}, {"MPEG-2"}},
        {{"bincrc", "--crc", "crc-32/is"}, {"CRC-32/ISCSI", "CRC-32/ISO-HDLC"}},
        {{"bincrc", "-c", "--crc", "Crc32"}, {"crc32", "crc32c"}},
        {{"bincrc", "--crc", "st"}, {"STM32"}},
        {{"bincrc", "--crc", "li"}, {"list"}},
        {{"bincrc", "--crc", "stm32", "im"}, {"image.bin"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offers(c.words), c.expected) << "completing \"" << c.words.back() << "\"";
    }
}

// ---- README and docs/ as a CommonMark renderer shows them ----------------------------------

// README and every Markdown page below docs/, in a fixed order: README first, then by path.
std::vector<fs::path> markdown_pages() {
    std::vector<fs::path> pages;
    for (const auto& entry : fs::recursive_directory_iterator(SOURCE_DIR "/docs")) {
        if (entry.is_regular_file() && entry.path().extension() == ".md") {
            pages.push_back(entry.path());
        }
    }
    std::sort(pages.begin(), pages.end());
    pages.insert(pages.begin(), SOURCE_DIR "/README.md");
    return pages;
}

std::string decode_entities(std::string text) {
    for (const auto& [entity, character] :
         {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&quot;", "\""},
          std::pair{"&#39;", "'"}, std::pair{"&amp;", "&"}}) {
        const std::string from = entity;
        for (size_t e = text.find(from); e != std::string::npos; e = text.find(from, e + 1)) {
            text.replace(e, from.size(), character);
        }
    }
    return text;
}

// The elements of `xml` whose tag is one of `tags`, in document order: each as its opening tag,
// a line break, and its text, entities decoded. cmark-gfm's XML escapes '<' inside text, so an
// element's text runs to the next '<'.
std::vector<std::string> element_texts(const std::string& xml, const std::set<std::string>& tags) {
    std::vector<std::string> elements;
    for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        const size_t open_end = xml.find('>', at);
        if (open_end == std::string::npos) {
            break;
        }
        const std::string opening = xml.substr(at, open_end + 1 - at);
        const std::string name = opening.substr(1, opening.find_first_of(" />", 1) - 1);
        if (!tags.contains(name) || opening.ends_with("/>")) {
            continue;
        }
        const size_t text_end = xml.find('<', open_end);
        elements.push_back(opening + "\n" +
                           decode_entities(xml.substr(open_end + 1, text_end - open_end - 1)));
    }
    return elements;
}

std::string attribute(const std::string& opening, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const size_t begin = opening.find(key);
    if (begin == std::string::npos) {
        return {};
    }
    const size_t value = begin + key.size();
    return opening.substr(value, opening.find('"', value) - value);
}

// The anchor GitHub gives a heading: lower case, punctuation dropped, blanks become hyphens.
std::string heading_anchor(const std::string& text) {
    std::string anchor;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || byte >= 0x80 || c == '-' || c == '_') {
            anchor += static_cast<char>(std::tolower(byte));
        } else if (c == ' ') {
            anchor += '-';
        }
    }
    return anchor;
}

bool is_fence_line(const std::string& line) {
    static const std::regex fence("^ {0,3}(```|~~~)");
    return std::regex_search(line, fence);
}

bool is_closing_fence(const std::string& line) {
    static const std::regex closing("^ {0,3}(`{3,}|~{3,}) *$");
    return std::regex_match(line, closing);
}

// A rendered Markdown file: the anchors of its headings, and what is wrong with it.
struct RenderedMarkdown {
    std::set<std::string> anchors;
    std::vector<std::string> links;  // destinations, as written
    std::vector<std::string> problems;
};

RenderedMarkdown render_markdown(const fs::path& file) {
    RenderedMarkdown page;
    const ShellResult render =
        run_shell("cmark-gfm --sourcepos -e table -t xml " + quoted(file.string()));
    if (render.status != 0) {
        page.problems.push_back("cmark-gfm failed: " + render.err);
        return page;
    }
    std::vector<std::string> lines{""};  // numbered from 1, as sourcepos counts
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    const std::string& xml = render.out;

    // A heading's text is that of its text and code children; repeated anchors get -1, -2...
    std::map<std::string, int> repeats;
    for (size_t at = xml.find("<heading "); at != std::string::npos;
         at = xml.find("<heading ", at + 1)) {
        const std::string body = xml.substr(at, xml.find("</heading>", at) - at);
        std::string text;
        for (const std::string& element : element_texts(body, {"text", "code"})) {
            text += element.substr(element.find('\n') + 1);
        }
        const std::string anchor = heading_anchor(text);
        const int seen = repeats[anchor]++;
        page.anchors.insert(seen == 0 ? anchor : anchor + "-" + std::to_string(seen));
    }
    for (const std::string& link : element_texts(xml, {"link"})) {
        page.links.push_back(attribute(link.substr(0, link.find('\n')), "destination"));
    }

    // A fence that stays open swallows what follows it: its block then ends without a closing
    // fence, or holds the fence lines meant to end it and open the next block.
    for (const std::string& block : element_texts(xml, {"code_block"})) {
        const std::string opening = block.substr(0, block.find('\n'));
        int first = 0;
        int last = 0;
        if (std::sscanf(attribute(opening, "sourcepos").c_str(), "%d:%*d-%d", &first, &last) != 2 ||
            first < 1 || static_cast<size_t>(first) >= lines.size() ||
            !is_fence_line(lines[static_cast<size_t>(first)])) {
            continue;  // an indented code block
        }
        const std::string where = file.filename().string() + ":" + std::to_string(first);
        if (last <= first || static_cast<size_t>(last) >= lines.size() ||
            !is_closing_fence(lines[static_cast<size_t>(last)])) {
            page.problems.push_back(where + ": the fence opened here is never closed");
        }
        std::istringstream content(block.substr(block.find('\n') + 1));
        for (std::string line; std::getline(content, line);) {
            if (is_fence_line(line)) {
                page.problems.push_back(where + ": the fence opened here runs on over \"" + line +
                                        "\"");
                break;
            }
        }
    }
    return page;
}

// Everything wrong with `files` as rendered: open fences, links to files that do not exist or
// to headings the rendered target lacks.
std::vector<std::string> markdown_problems(const std::vector<fs::path>& files) {
    std::map<fs::path, RenderedMarkdown> pages;
    const auto page_of = [&pages](const fs::path& file) -> const RenderedMarkdown& {
        const fs::path key = fs::weakly_canonical(file);
        if (!pages.contains(key)) {
            pages[key] = render_markdown(key);
        }
        return pages[key];
    };
    std::vector<std::string> problems;
    for (const fs::path& file : files) {
        const RenderedMarkdown& page = page_of(file);
        problems.insert(problems.end(), page.problems.begin(), page.problems.end());
        for (const std::string& link : page.links) {
            if (link.find("://") != std::string::npos || link.starts_with("mailto:")) {
                continue;
            }
            const size_t hash = link.find('#');
            const std::string target_name = link.substr(0, hash);
            const fs::path target = target_name.empty() ? file : file.parent_path() / target_name;
            const std::string where = file.filename().string() + ": link " + link;
            if (!fs::exists(target)) {
                problems.push_back(where + " names a missing file");
            } else if (hash != std::string::npos && target.extension() == ".md" &&
                       !page_of(target).anchors.contains(link.substr(hash + 1))) {
                problems.push_back(where + " names a heading the rendered page lacks");
            }
        }
    }
    return problems;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(Markdown, RenderedReadmeAndDocsHaveEveryLinkedHeadingAndNoOpenFence) {
    if (!have_program("cmark-gfm")) {
        GTEST_SKIP() << "cmark-gfm is not installed";
    }
    EXPECT_EQ(joined(markdown_problems(markdown_pages())), "");
}

// The checker itself, on small documents with the faults it is there to catch.
struct MarkdownCase {
    std::string name;
    std::string text;
    std::string problems;
};

void PrintTo(const MarkdownCase& c, std::ostream* os) {
    *os << c.name;
}

class MarkdownChecker : public TempDirTest, public ::testing::WithParamInterface<MarkdownCase> {};

TEST_P(MarkdownChecker, ReportsWhatTheRenderedPageGetsWrong) {
    if (!have_program("cmark-gfm")) {
        GTEST_SKIP() << "cmark-gfm is not installed";
    }
    write_file(dir_ / "page.md", bytes_of(GetParam().text));
    write_file(dir_ / "other.md", bytes_of("# Other page\n\n## A `code` heading, too\n"));
    EXPECT_EQ(joined(markdown_problems({dir_ / "page.md"})), GetParam().problems);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MarkdownChecker,
    ::testing::Values(
        MarkdownCase{"Sound",
                     "# Title\n\nSee [below](#usage-and-more), [there](other.md#a-code-heading-too)"
                     " and [it](other.md).\n\n```sh\nls\n```\n\n    indented\n\n"
                     "## Usage, and more\n\n## Usage, and more\n\n[again](#usage-and-more-1)\n",
                     ""},
        MarkdownCase{"TextAfterClosingFence",
                     "# Title\n\n```sh\nmake\n``` Then:\n\n## Next\n\n```c\nint x;\n```\n\n"
                     "[next](#next)\n",
                     "page.md:3: the fence opened here runs on over \"``` Then:\"\n"
                     "page.md: link #next names a heading the rendered page lacks\n"},
        MarkdownCase{"FenceLeftOpen", "# Title\n\n~~~\ncode\n\n## Next\n",
                     "page.md:3: the fence opened here is never closed\n"},
        MarkdownCase{"MissingTargets",
                     "# Title\n\n[a](#title2) [b](other.md#nothing) [c](missing.md)\n",
                     "page.md: link #title2 names a heading the rendered page lacks\n"
                     "page.md: link other.md#nothing names a heading the rendered page lacks\n"
                     "page.md: link missing.md names a missing file\n"}),
    [](const ::testing::TestParamInfo<MarkdownCase>& info) { return info.param.name; });

// README names every option on its first page, and the guide's page of modes and options
// tells each in depth.
TEST(Readme, ReadmeAndTheModesPageMentionEveryOption) {
    for (const char* page : {SOURCE_DIR "/README.md", SOURCE_DIR "/docs/usage.md"}) {
        std::ifstream in(page);
        ASSERT_TRUE(in) << page;
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        for (const std::string& option : every_option()) {
            const std::regex mentioned("(^|[ `(])" + option + "([ `,.)\n]|$)");
            EXPECT_TRUE(std::regex_search(text, mentioned)) << option << " is not in " << page;
        }
    }
}

// A ```console block of a Markdown page: commands after "$ ", each followed by what it prints.
struct ConsoleCommand {
    std::string command;
    std::string output;
};
struct ConsoleBlock {
    int line = 0;  // where the block starts in the page
    std::vector<ConsoleCommand> commands;
};

// A file the examples of a page read, shown on the page as a fenced block whose info string
// names it after the language: ```toml file=image.toml
struct PageFile {
    std::string name;
    std::string text;
};

std::vector<PageFile> page_files(const std::string& markdown_path) {
    std::ifstream in(markdown_path);
    std::vector<PageFile> files;
    bool inside = false;
    const std::regex opening(R"(^```[A-Za-z0-9]* file=([A-Za-z0-9_.-]+)$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!inside && std::regex_match(line, match, opening)) {
            inside = true;
            files.push_back({match[1], ""});
        } else if (inside && line == "```") {
            inside = false;
        } else if (inside) {
            files.back().text += line + "\n";
        }
    }
    return files;
}

std::vector<ConsoleBlock> console_blocks(const std::string& markdown_path) {
    std::ifstream in(markdown_path);
    std::vector<ConsoleBlock> blocks;
    bool inside = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!inside) {
            if (line == "```console") {
                inside = true;
                blocks.push_back({number, {}});
            }
        } else if (line == "```") {
            inside = false;
        } else if (line.starts_with("$ ")) {
            blocks.back().commands.push_back({line.substr(2), ""});
        } else if (!blocks.back().commands.empty()) {
            blocks.back().commands.back().output += line + "\n";
        }
    }
    return blocks;
}

// The programs a command line starts: its first word and the first word after each pipe.
std::vector<std::string> programs_of(const std::string& command) {
    std::vector<std::string> programs;
    const std::regex start(R"((^|\|\s*|&&\s*)([A-Za-z0-9_./-]+))");
    for (auto it = std::sregex_iterator(command.begin(), command.end(), start);
         it != std::sregex_iterator(); ++it) {
        programs.push_back((*it)[2]);
    }
    return programs;
}

// The test provides bincrc itself, on the examples' PATH.
bool runnable(const std::string& program) {
    static const std::set<std::string> builtins{"echo", "printf", "cd", "test", "true", "false"};
    return program == "bincrc" || program.find('/') != std::string::npos ||
           builtins.contains(program) || have_program(program);
}

class ReadmeTest : public TempDirTest {};

// Runs the console examples of README and of each guide page, each page's in order in a
// directory of its own, each command on a terminal as a reader would, and compares what they
// print with what the page shows. The pages call the tool as bincrc (on PATH) and, in places,
// as build/release/bincrc.
TEST_F(ReadmeTest, ConsoleExamplesPrintWhatThePagesShow) {
    const fs::path bin = dir_ / ".bin";
    fs::create_directories(bin);
    fs::create_symlink(bincrc_path(), bin / "bincrc");
    const std::string setup = "export PATH=" + quoted(bin.string()) + ":\"$PATH\"\n";

    std::vector<std::string> skipped;
    size_t readme_blocks = 0;
    for (const fs::path& page : markdown_pages()) {
        const std::vector<ConsoleBlock> blocks = console_blocks(page.string());
        const std::string name = fs::relative(page, SOURCE_DIR).string();
        if (name == "README.md") {
            readme_blocks = blocks.size();
        }
        const fs::path work = dir_ / "pages" / name;
        fs::create_directories(work / "build/release");
        fs::create_symlink(bincrc_path(), work / "build/release/bincrc");
        for (const PageFile& file : page_files(page.string())) {
            std::ofstream(work / file.name, std::ios::binary) << file.text;
        }
        for (const ConsoleBlock& block : blocks) {
            std::string missing;
            for (const ConsoleCommand& command : block.commands) {
                for (const std::string& program : programs_of(command.command)) {
                    if (!runnable(program)) {
                        missing = program;
                    }
                }
            }
            if (!missing.empty()) {
                skipped.push_back(name + ":" + std::to_string(block.line) + " (" + missing +
                                  " not installed)");
                continue;
            }
            for (const ConsoleCommand& command : block.commands) {
                const ShellResult run = run_on_terminal(setup + command.command, work);
                EXPECT_EQ(run.out, command.output)
                    << name << ":" << block.line << ": $ " << command.command;
            }
        }
    }
    EXPECT_GT(readme_blocks, 0u) << "README shows no console example";
    // The examples that could run have been checked; say which could not.
    if (!skipped.empty()) {
        std::string list;
        for (const std::string& block : skipped) {
            list += " " + block;
        }
        GTEST_SKIP() << "skipped the examples at" << list;
    }
}

}  // namespace
