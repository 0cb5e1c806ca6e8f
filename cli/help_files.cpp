#include "cli/help_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace cli {

namespace {

// A newline at the end of text makes no extra line; blank lines inside are kept as empty strings.
std::vector<std::string> lines_of(const char* text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Strips spaces only, so a tab stays. The early return is for an empty string or one of spaces
// alone, where there is no first character to count from.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Lines are joined with a newline, which roff_text keeps and summary turns into a space. A blank
// line adds nothing, so paragraphs run together.
void append_joined(std::string& to, const std::string& line) {
    const std::string t = trim(line);
    if (t.empty()) return;
    if (!to.empty()) to += '\n';
    to += t;
}

// A value placeholder: FILE, N, X,Y, PATTERN.
bool is_placeholder(const std::string& word) {
    // "X,Y" and "N" pass, "As" and "FILE..." do not, so a caller cuts off the dots first. The
    // casts are needed because isupper and isdigit are undefined for a negative char.
    return !word.empty() && std::isupper(static_cast<unsigned char>(word[0])) &&
           std::all_of(word.begin(), word.end(), [](char c) {
               return std::isupper(static_cast<unsigned char>(c)) ||
                      std::isdigit(static_cast<unsigned char>(c)) || c == ',' || c == '_';
           });
}

// A value an option takes as it is written: lower-case letters and digits.
bool is_literal(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c)) ||
               std::isdigit(static_cast<unsigned char>(c));
    });
}

// "  --canvas FILE, --settings FILE   as for run": the options at the head
// of the line, and the rest.
std::vector<usage_option> parse_option_line(const std::string& line, std::string& rest) {
    std::vector<usage_option> options;
    std::size_t at = 2;
    auto word_at = [&](std::size_t from) {
        const std::size_t end = line.find(' ', from);
        return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
    };
    while (at < line.size() && line[at] == '-') {
        usage_option o;
        o.name = word_at(at);
        at += o.name.size();
        bool more = false;
        if (!o.name.empty() && o.name.back() == ',') {
            o.name.pop_back();
            more = true;
        } else if (at + 1 < line.size() && line[at] == ' ' && line[at + 1] != ' ') {
            // One space, then a word: the value, unless it is the text.
            std::string value = word_at(at + 1);
            const bool comma = !value.empty() && value.back() == ',';
            if (comma) value.pop_back();
            // Or the one word the option takes ("--device armv4"), before the
            // text's column.
            const std::size_t after = at + 1 + value.size() + (comma ? 1 : 0);
            const bool literal = is_literal(value) && (comma || after + 1 >= line.size() ||
                                                       line.compare(after, 2, "  ") == 0);
            if (is_placeholder(value) || literal) {
                o.value = value;
                at += 1 + value.size() + (comma ? 1 : 0);
                more = comma;
            }
        }
        options.push_back(o);
        if (!more) break;
        while (at < line.size() && line[at] == ' ') ++at;
    }
    rest = at < line.size() ? trim(line.substr(at)) : "";
    return options;
}

} // namespace

// The synopsis gives the operands and the words of a listed operand; the details give the
// description up to the first option line, and options with their texts from there on.
parsed_usage parse_usage(const command_usage& usage) {
    parsed_usage p;
    p.name = usage.name;
    // The operands are the first form's: a later form ("plghost run --random
    // N ... PLUGIN") names an option's value where the first has its
    // operands, and completion counts the operands of one form.
    int forms = 0;
    for (const std::string& line : lines_of(usage.synopsis)) {
        p.synopsis.push_back(line);
        const std::string t = trim(line);
        // A line that does not begin with "plghost" continues the form above it, so forms stays at
        // 1 over a wrapped first form and operands on its later lines still count.
        if (t.rfind("plghost", 0) == 0) ++forms;
        const std::string listing = " is one of: ";
        // For "ACTION is one of: on off" the listed operand is "ACTION" and the words are "on" and
        // "off". The name must be the operand's without its dots, because the completion script
        // strips "..." before it compares the two.
        if (const auto is = t.find(listing); is != std::string::npos && t.rfind("plghost", 0) != 0) {
            p.listed_operand = t.substr(0, is);
            std::istringstream words(t.substr(is + listing.size()));
            for (std::string w; words >> w;) p.listed_words.push_back(w);
            continue;
        }
        // The operands: the words outside brackets after "plghost NAME".
        // (Brackets do not span lines.)
        int depth = 0;
        std::istringstream words(t);
        std::size_t index = 0;
        for (std::string w; words >> w; ++index) {
            // In "plghost run [--canvas FILE] PLUGIN" the first two words are the lead,
            // "[--canvas" raises depth to 1, and "FILE]" is passed over at depth 1 before its
            // bracket closes. PLUGIN then stands at depth 0 and is the one operand.
            const bool lead = t.rfind("plghost", 0) == 0 && index < 2;
            const int opens = int(std::count(w.begin(), w.end(), '['));
            const int closes = int(std::count(w.begin(), w.end(), ']'));
            // The dots are cut only for the test. The operand is stored with them, as "FILE...",
            // since the completion script reads them as a sign that it repeats.
            if (forms == 1 && !lead && depth == 0 && opens == 0 &&
                is_placeholder(w.substr(0, w.find('.'))))
                p.operands.push_back(w);
            depth += opens - closes;
        }
    }
    bool in_options = false;
    for (const std::string& line : lines_of(usage.details)) {
        if (line.rfind("  -", 0) == 0) {
            in_options = true;
            std::string rest;
            auto options = parse_option_line(line, rest);
            // All options named on one line get the same text, and this equality is how a
            // continuation line finds them again.
            for (auto& o : options) o.text = rest;
            p.options.insert(p.options.end(), options.begin(), options.end());
        } else if (in_options && !p.options.empty()) {
            // A continuation belongs to the option above (and its line's others).
            const std::string text = p.options.back().text;
            // The comparison is with a copy taken beforehand: the last option's own text grows in
            // the first round, and comparing with that would end the walk before the others on its
            // line.
            for (auto it = p.options.rbegin(); it != p.options.rend() && it->text == text; ++it)
                append_joined(it->text, line);
        } else {
            // The name column on the first line, then the indented text.
            const std::string body = line.rfind(p.name, 0) == 0 ? line.substr(p.name.size()) : line;
            // Once an option has been read, later lines go to the options, so the description has
            // to come before them in the details.
            append_joined(p.description, body);
        }
    }
    return p;
}

namespace {

// Text for roff: backslashes as \e, dashes in options as minus signs (so
// that they can be copied from the page), no line taken for a request.
std::string roff_text(const std::string& text) {
    // A newline at the end of text is dropped, so callers add their own. Inner line breaks stay.
    std::string out;
    std::istringstream in(text);
    bool first = true;
    for (std::string line; std::getline(in, line); first = false) {
        if (!first) out += '\n';
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) out += "\\&";
        bool option_word = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            const char before = i == 0 ? ' ' : line[i - 1];
            // Decided at the first character of a word and kept to its end: each dash of
            // "--out-dir" becomes a minus sign, also in "[--out-dir", while the one in "sub-menu"
            // stays a hyphen.
            if (before == ' ' || before == '[' || before == '(' || before == '|')
                option_word = c == '-';
            if (c == '\\')
                out += "\\e";
            else if (c == '-' && option_word)
                out += "\\-";
            else
                out += c;
        }
    }
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// What a command does in a few words, for the page's NAME line: its text up
// to the first colon, semicolon, bracket or full stop.
std::string summary(const std::string& description) {
    std::string s = description;
    // Line breaks become spaces first, so that a full stop at the end of a line is found as ". "
    // too.
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::size_t end = s.size();
    // find gives npos, the largest value, for a mark that is absent, so min passes over it. "run a
    // plug-in (by path)" is cut at 13, to "run a plug-in".
    for (const char* stop : {": ", "; ", " (", ". "})
        end = std::min(end, s.find(stop));
    // A full stop at the very end has no space after it and was not found above.
    if (end == s.size() && !s.empty() && s.back() == '.') --end;
    return s.substr(0, end);
}

std::string page_head(const std::string& page, const std::string& version,
                      const std::string& what) {
    // The date field of .TH is left empty, so the page depends on nothing but the arguments. .nh
    // and .ad l turn off hyphenation and justified lines, which would break up option names and
    // stretch the gaps. The NAME line needs the " \- " between name and summary, as whatis and
    // apropos look for it.
    return ".TH " + upper(page) + " 1 \"\" \"plghost " + version +
           "\" \"User Commands\"\n.nh\n.ad l\n.SH NAME\n" + roff_text(page) + " \\- " + roff_text(what) +
           "\n";
}

std::string synopsis_section(const std::vector<std::string>& lines) {
    // Without .nf, roff would fill the forms into one paragraph and lose their line breaks.
    std::string out = ".SH SYNOPSIS\n.nf\n";
    for (const std::string& line : lines) out += roff_text(line) + "\n";
    return out + ".fi\n";
}

std::string options_section(const std::vector<usage_option>& options) {
    std::string out = ".SH OPTIONS\n";
    for (const auto& o : options) {
        out += ".TP\n.B " + roff_text(o.name);
        if (!o.value.empty())
            out += (is_placeholder(o.value) ? " \\fI" : " \\fB") + roff_text(o.value) + "\\fR";
        out += "\n" + roff_text(o.text) + "\n";
    }
    out += ".TP\n.B \\-\\-help\nprint this usage and exit\n";
    return out;
}

std::string tail_sections(std::span<const command_usage> usages, const std::string& page,
                          const std::string& exit_text, const std::string& doc_dir) {
    std::string out = ".SH EXIT STATUS\n" + roff_text(exit_text) + "\n";
    out += ".SH FILES\n.TP\n.I " + roff_text(doc_dir) +
           "\nthe documentation: README.md, and under docs/ the validator's manual\n"
           "(validate.md) and every page and picture the README links to\n";
    out += ".SH SEE ALSO\n";
    std::string refs;
    // The page does not refer to itself. The separator goes before each name but the first, so no
    // comma is left at the end.
    for (const std::string& name : man_page_names(usages))
        if (name != page) refs += (refs.empty() ? "" : ",\n") + ("\\fB" + roff_text(name) + "\\fR(1)");
    return out + refs + "\n";
}

} // namespace

// The names must be built just as man_page compares them, or a listed page would come out empty.
std::vector<std::string> man_page_names(std::span<const command_usage> usages) {
    std::vector<std::string> names{"plghost"};
    for (const auto& u : usages) names.push_back(std::string("plghost-") + u.name);
    return names;
}

// "plghost" gives the page over all commands, with their forms and descriptions but not their
// options; "plghost-NAME" gives one command's page. A name that fits neither gives an empty
// string, which a caller has to check for.
std::string man_page(std::span<const command_usage> usages, const std::string& page,
                     const std::string& version, const std::string& exit_text,
                     const std::string& doc_dir) {
    if (page == "plghost") {
        std::string out = page_head(page, version, "a reference host for sub-menu plug-ins");
        std::vector<std::string> synopsis;
        for (const auto& u : usages) {
            const auto lines = parse_usage(u).synopsis;
            synopsis.insert(synopsis.end(), lines.begin(), lines.end());
        }
        synopsis.push_back("plghost --help");
        synopsis.push_back("plghost COMMAND --help");
        synopsis.push_back("plghost --version");
        out += synopsis_section(synopsis);
        out += ".SH DESCRIPTION\n"
               "plghost loads a sub-menu plug-in (.plg) by path, hands it a context record\n"
               "and a canvas as the host application does, makes its calls, prints what\n"
               "happens and writes the canvas as an image; it also checks that a plug-in\n"
               "keeps to the host interface.\n"
               ".SH COMMANDS\n";
        for (const auto& u : usages) {
            const parsed_usage p = parse_usage(u);
            out += ".TP\n.B " + roff_text(p.name) + "\n" + roff_text(p.description) +
                   "\nSee \\fBplghost\\-" + roff_text(p.name) + "\\fR(1).\n";
        }
        out += ".SH OPTIONS\n.TP\n.B \\-\\-help\nprint the usage of every command and exit\n"
               ".TP\n.B \\-\\-version\nprint plghost's version and exit\n";
        return out + tail_sections(usages, page, exit_text, doc_dir);
    }
    for (const auto& u : usages) {
        if (page != std::string("plghost-") + u.name) continue;
        const parsed_usage p = parse_usage(u);
        std::string out = page_head(page, version, summary(p.description));
        out += synopsis_section(p.synopsis);
        out += ".SH DESCRIPTION\n" + roff_text(p.description) + "\n";
        out += options_section(p.options);
        return out + tail_sections(usages, page, exit_text, doc_dir);
    }
    return "";
}

namespace {

// DIR counts as well, so a caller that treats folders apart must test for it first.
bool takes_file(const std::string& placeholder) {
    return placeholder == "FILE" || placeholder == "PLUGIN" || placeholder == "DIR";
}

// The result is put between single quotes in the script and split at spaces there, so a word may
// hold neither a quote nor a space.
std::string words(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& w : list) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The completion function's start, around the list of commands (the first
// word is one of them, --help or --version), to the case of the command.
constexpr const char completion_start_before_commands[] =
    "# bash completion for plghost, made from its --help\n"
    "_plghost() {\n"
    "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
    "    COMPREPLY=()\n"
    "    if ((COMP_CWORD == 1)); then\n"
    "        mapfile -t COMPREPLY < <(compgen -W \"";

constexpr const char completion_start_after_commands[] =
    " --help --version\" -- \"$cur\")\n"
    "        return\n"
    "    fi\n"
    "    # The command's options; those of them whose value is a file or a\n"
    "    # folder, or something else; its operands in order (a last one that\n"
    "    # ends in ... repeats), and the words a listed operand takes.\n"
    "    # Options whose value is one word as written: option and word in pairs.\n"
    "    local options='' file_options='' dir_options='' value_options='' literal_values=''\n"
    "    local operands='' listed='' listed_words=''\n"
    "    case ${COMP_WORDS[1]} in\n";

// After the case: the value of an option the word before names.
constexpr const char completion_option_values[] =
    "    *) return ;;\n"
    "    esac\n"
    "    local word\n"
    "    for word in $file_options; do\n"
    "        [[ $prev == \"$word\" ]] && { _plghost_names -f; return; }\n"
    "    done\n"
    "    for word in $dir_options; do\n"
    "        [[ $prev == \"$word\" ]] && { _plghost_names -d; return; }\n"
    "    done\n"
    "    local -a pairs\n"
    "    local i\n"
    "    read -ra pairs <<<\"$literal_values\"\n"
    "    for ((i = 0; i + 1 < ${#pairs[@]}; i += 2)); do\n"
    "        if [[ $prev == \"${pairs[i]}\" ]]; then\n"
    "            mapfile -t COMPREPLY < <(compgen -W \"${pairs[i + 1]}\" -- \"$cur\")\n"
    "            return\n"
    "        fi\n"
    "    done\n"
    "    for word in $value_options; do\n"
    "        [[ $prev == \"$word\" ]] && return\n"
    "    done\n";

// Which operand the word is, and what it takes.
constexpr const char completion_operands[] =
    "    # Which operand the word is: the words before it that are neither\n"
    "    # options nor their values; options end at the first operand or --.\n"
    "    local i=2 count=0 ended=0\n"
    "    while ((i < COMP_CWORD)); do\n"
    "        word=${COMP_WORDS[i]}\n"
    "        if ((ended || count > 0)) || [[ $word != -* ]]; then\n"
    "            ((count += 1))\n"
    "        elif [[ $word == -- ]]; then\n"
    "            ended=1\n"
    "        elif [[ \" $file_options $dir_options $value_options \" == *\" $word \"* ]]; then\n"
    "            ((i += 1))\n"
    "        fi\n"
    "        ((i += 1))\n"
    "    done\n"
    "    if ((!ended && count == 0)) && [[ $cur == -* ]]; then\n"
    "        mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
    "        return\n"
    "    fi\n"
    "    local -a list\n"
    "    read -ra list <<<\"$operands\"\n"
    "    ((${#list[@]} > 0)) || return\n"
    "    local operand=${list[count]:-}\n"
    "    [[ -n $operand ]] || { operand=${list[-1]}; [[ $operand == *... ]] || return; }\n"
    "    operand=${operand%...}\n"
    "    if [[ $operand == \"$listed\" ]]; then\n"
    "        mapfile -t COMPREPLY < <(compgen -W \"$listed_words\" -- \"$cur\")\n"
    "        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *: ]] && compopt -o nospace 2>/dev/null\n"
    "    elif [[ $operand == PLUGIN || $operand == FILE ]]; then\n"
    "        _plghost_names -f\n"
    "    elif [[ $operand == DIR ]]; then\n"
    "        _plghost_names -d\n"
    "    fi\n"
    "}\n";

// The helpers, and the registration.
constexpr const char completion_names[] =
    "# Whether the name compgen gave (~/ as it wrote it) names something.\n"
    "_plghost_there() {\n"
    "    local name=$1\n"
    "    [[ $name == \"~/\"* ]] && name=$HOME/${name#\"~/\"}\n"
    "    [[ -e $name || -L $name ]]\n"
    "}\n"
    "# The names compgen gives for $cur (-f files, -d folders), each one word\n"
    "# though it holds a line break: compgen prints one a line, so lines\n"
    "# that name nothing alone are joined with the next (at most 16 in one\n"
    "# name) until they name what is there.\n"
    "_plghost_names() {\n"
    "    local -a lines\n"
    "    local i=0 j name\n"
    "    compopt -o filenames 2>/dev/null\n"
    "    mapfile -t lines < <(compgen \"$1\" -- \"$cur\")\n"
    "    while ((i < ${#lines[@]})); do\n"
    "        name=${lines[i]} j=$i\n"
    "        while ! _plghost_there \"$name\" && ((j + 1 < ${#lines[@]} && j < i + 16)); do\n"
    "            ((j += 1))\n"
    "            name+=$'\\n'${lines[j]}\n"
    "        done\n"
    "        if _plghost_there \"$name\"; then\n"
    "            COMPREPLY+=(\"$name\")\n"
    "            i=$j\n"
    "        fi\n"
    "        ((i += 1))\n"
    "    done\n"
    "}\n"
    "complete -F _plghost plghost\n";

// One command's case: its options by the kinds of their values, its
// operands and the words of its listed one.
std::string completion_case(const command_usage& u) {
    std::string out;
    const parsed_usage p = parse_usage(u);
    std::vector<std::string> all{"--help"}, files, dirs, values, literals, listed;
    for (const auto& o : p.options) {
        all.push_back(o.name);
        if (!o.value.empty() && !is_placeholder(o.value))
            literals.push_back(o.name + " " + o.value);
        if (o.value == "DIR")
            dirs.push_back(o.name);
        else if (takes_file(o.value))
            files.push_back(o.name);
        else if (!o.value.empty())
            values.push_back(o.name);
    }
    // "tap:X,Y" is offered as "tap:", the rest being the user's.
    for (const auto& w : p.listed_words) {
        const auto colon = w.find(':');
        listed.push_back(colon == std::string::npos ? w : w.substr(0, colon + 1));
    }
    out += "    " + p.name + ")\n        options='" + words(all) + "'\n";
    if (!files.empty()) out += "        file_options='" + words(files) + "'\n";
    if (!dirs.empty()) out += "        dir_options='" + words(dirs) + "'\n";
    if (!values.empty()) out += "        value_options='" + words(values) + "'\n";
    if (!literals.empty()) out += "        literal_values='" + words(literals) + "'\n";
    if (!p.operands.empty()) out += "        operands='" + words(p.operands) + "'\n";
    if (!p.listed_operand.empty())
        out += "        listed='" + p.listed_operand + "'\n        listed_words='" +
               words(listed) + "'\n";
    out += "        ;;\n";
    return out;
}

} // namespace

std::string bash_completion(std::span<const command_usage> usages) {
    std::vector<std::string> commands;
    for (const auto& u : usages) commands.push_back(u.name);
    std::string out =
        completion_start_before_commands + words(commands) + completion_start_after_commands;
    for (const auto& u : usages) out += completion_case(u);
    return out + completion_option_values + completion_operands + completion_names;
}

} // namespace cli
