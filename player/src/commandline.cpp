// The player's command line: argument 1 is the input document, every later
// argument an option, compared exactly and in table order.
#include "player/player.h"

#include "commandline_values.h"

#include "foundation/log.h"

#include <new>

uint8_t ParseLogLevelMask(const char* letters) {
    uint8_t mask = 0;
    if (!letters) return mask;
    for (const char* p = letters; *p; ++p) {
        switch (*p) {
        case 'n': mask = 0; break;
        case 's': mask |= kLogStandard; break;
        case 'H': mask |= kLogHeading; break;
        case '*': mask |= kLogWarning; break;
        case '!': mask |= kLogError; break;
        case 'S': mask |= kLogScript; break;
        case 'a': mask = kLogAll; break;
        default: break;
        }
    }
    return mask;
}

// The parse state and one handler per option. Each handler starts with
// index on its option, leaves it on the last argument it consumed and
// returns false after logging why the command line is refused.
struct nPlayerCommandLine {
    using Handler = bool (nPlayerCommandLine::*)();
    struct Option {
        const char* name;
        Handler handler;
    };

    nStandalonePlayer& player;
    int argc;
    const char* const* argv;
    int index;

    const char* Arg(int i) const { return argv[i] ? argv[i] : ""; }

    // Consumes the next argument as it stands; null when there is none.
    const char* Next() {
        if (index + 1 >= argc) return nullptr;
        ++index;
        return Arg(index);
    }

    static bool Refuse(const char* message) {
        *g_log << "[!] " << message;
        return false;
    }

    // Takes the next argument into out after the checks every name, path
    // and id gets; missing is the line for a command line that ends early.
    bool TakeValue(const char* option, const char* what, const char* missing, nString& out) {
        const char* value = Next();
        if (!value) return Refuse(missing);
        if (!CheckCommandLineValue(option, what, value)) return false;
        out.AssignCStr(value);
        return true;
    }

    bool AppendValue(const char* option, const char* what, const char* missing,
                     const char* allocation_failure, nList<nString>& list) {
        nString value;
        if (!TakeValue(option, what, missing, value)) return false;
        if (!list.Add(value, true, true)) return Refuse(allocation_failure);
        return true;
    }

    // -Ds, -Di and -Df: a variable name and its value.
    template <class Read>
    bool AppendDefine(const char* option, const char* incomplete, Read read_value) {
        if (index + 2 >= argc) return Refuse(incomplete);
        const char* name = Next();
        const char* text = Next();
        if (!CheckCommandLineValue(option, "variable name", name)) return false;
        nVariant* define = read_value(name, text);
        if (!define || !player.m_defines.InsertAfter(define)) {
            delete define;
            return Refuse("Failed to allocate define structure.\n");
        }
        return true;
    }

    bool Project() {
        player.m_mode = kPlayerModeProject;
        return true;
    }

    bool TimeLive() {
        const char* value = Next();
        if (!value) return Refuse("-time_live: Missing mask.\n");
        player.m_run_time = ReadCommandLineInt("-time_live", value);
        return true;
    }

    bool LogLevel() {
        const char* value = Next();
        if (!value) return Refuse("-log_level: Missing mask.\n");
        // At once, so that the rest of the parse is filtered already.
        g_log->SetLevelMask(ParseLogLevelMask(value));
        return true;
    }

    bool IgnoreBootstrap() { return Set(player.m_ignore_bootstrap); }
    bool IgnoreEscape() { return Set(player.m_ignore_escape); }
    bool IgnoreMissing() { return Set(player.m_ignore_missing); }
    bool FallbackDiskFS() { return Set(player.m_fallback_disk_fs); }
    bool SafeMode() { return Set(player.m_safe_mode); }
    bool EnableProfiler() { return Set(player.m_enable_profiler); }
    static bool Set(bool& flag) {
        flag = true;
        return true;
    }

    bool Config() {
        return TakeValue("-C", "configuration file path", "-C: Missing configuration file path.\n",
                         player.m_config_path);
    }

    bool Folder() {
        return TakeValue("-f", "root path", "-f: Missing root path.\n", player.m_root_path);
    }

    bool Archive() {
        if (!TakeValue("-A", "archive path", "-A: Missing archive path.\n", player.m_root_path))
            return false;
        player.m_data_source = kDataSourceArchive;
        return true;
    }

    bool Renderer() {
        return TakeValue("-r", "renderer id", "-r: Missing renderer id.\n", player.m_renderer_id);
    }

    bool Mixer() {
        if (!TakeValue("-m", "mixer id", "-m: Missing mixer id.\n", player.m_mixer_id))
            return false;
        if (!player.m_mixer_id.EqualsCStr("file")) return true;
        return TakeValue("-m", "mixer output file", "-m: Missing mixer output file.\n",
                         player.m_wave_output_path);
    }

    bool SearchPath() {
        return AppendValue("-S", "search path", "-S: Missing search path.\n",
                           "Failed to allocate search path structure.\n", player.m_search_paths);
    }

    bool Include() {
        return AppendValue("-I", "include path", "-I: Missing include path.\n",
                           "Failed to allocate include structure.\n", player.m_includes);
    }

    bool DefineString() {
        return AppendDefine("-Ds",
                            "-Ds: Incomplete key-value pair. (eg. -Ds my_var \"String Value\")\n",
                            [](const char* name, const char* text) {
                                return new (std::nothrow) nVariant(name, text);
                            });
    }

    bool DefineInt() {
        return AppendDefine("-Di", "-Di: Incomplete key-value pair. (eg. -Di my_var 5)\n",
                            [](const char* name, const char* text) {
                                return new (std::nothrow)
                                    nVariant(name, ReadCommandLineInt("-Di", text));
                            });
    }

    bool DefineFloat() {
        return AppendDefine("-Df", "-Df: Incomplete key-value pair. (eg. -Df my_var 5.5)\n",
                            [](const char* name, const char* text) {
                                return new (std::nothrow)
                                    nVariant(name, ReadCommandLineFloat("-Df", text));
                            });
    }

    static constexpr Option kOptions[] = {
        {"-P", &nPlayerCommandLine::Project},
        {"-time_live", &nPlayerCommandLine::TimeLive},
        {"-log_level", &nPlayerCommandLine::LogLevel},
        {"-ignore_bootstrap", &nPlayerCommandLine::IgnoreBootstrap},
        {"-ignore_esc", &nPlayerCommandLine::IgnoreEscape},
        {"-ignore_missing", &nPlayerCommandLine::IgnoreMissing},
        {"-fallback_disk_fs", &nPlayerCommandLine::FallbackDiskFS},
        {"-safe_mode", &nPlayerCommandLine::SafeMode},
        {"-enable_profiler", &nPlayerCommandLine::EnableProfiler},
        {"-C", &nPlayerCommandLine::Config},
        {"-f", &nPlayerCommandLine::Folder},
        {"-A", &nPlayerCommandLine::Archive},
        {"-r", &nPlayerCommandLine::Renderer},
        {"-m", &nPlayerCommandLine::Mixer},
        {"-S", &nPlayerCommandLine::SearchPath},
        {"-I", &nPlayerCommandLine::Include},
        {"-Ds", &nPlayerCommandLine::DefineString},
        {"-Di", &nPlayerCommandLine::DefineInt},
        {"-Df", &nPlayerCommandLine::DefineFloat},
    };

    // One option at index; false when the command line is refused.
    bool ParseOption() {
        const char* argument = Arg(index);
        const nString text(argument);
        for (const Option& option : kOptions) {
            if (text.EqualsCStr(option.name)) return (this->*option.handler)();
        }
        const int start = index;
        if (player.ParseCustomOption(argc, argv, index)) {
            // A derived parser may only move forward, and not past the end.
            if (index < start) index = start;
            if (index >= argc) index = argc - 1;
            return true;
        }
        *g_log << "[!] "
               << "Unknown command line parameter '" << QuoteCommandLineValue(argument) << "'\n";
        return false;
    }

    bool Parse() {
        // Argument 1 is the input whatever it looks like, "-P" included.
        const char* input = Arg(1);
        if (!CheckCommandLineValue(nullptr, "input path", input)) return false;
        player.m_input_path.AssignCStr(input);
        for (index = 2; index < argc; ++index) {
            if (!ParseOption()) return false;
        }
        return true;
    }
};

bool nStandalonePlayer::ParseCommandLine(int argc, const char* const* argv) {
    if (argc < 2 || !argv) {
        if (LoadBootstrap()) return true;
        PrintUsage(this);
        return false;
    }
    nPlayerCommandLine command_line{*this, argc, argv, 1};
    return command_line.Parse();
}

bool nStandalonePlayer::ParseCustomOption(int argc, const char* const* argv, int& index) {
    return false;
}
