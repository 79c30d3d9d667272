# fish completion for kvx: commands, options, option values and file names; for list, test
# and extract the archive is completed from *.kvx and *.exe files (archives and self-extractors)
# and folders. Commands and options are read from the tool's own --help, so they always match
# the installed tool (as the bash completion does).

# Lines of "kvx [COMMAND] --help" that describe options: "--output DIR   text".
function __kvx_option_lines
    $argv --help 2>/dev/null | string replace -rf -- '^  (?:-[a-z],)?(--[a-z][a-z-]*)(.*)$' '$1$2'
end

function __kvx_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l kvx $words[1]
    set -l global_lines (__kvx_option_lines $kvx)
    set -l command_lines
    set -l command
    set -l positionals 0
    # Options taking a value, tool-wide and of the command: "--name VALUE".
    set -l i 2
    while test $i -le (count $words)
        set -l word $words[$i]
        if test "$word" = -o
            set i (math $i + 1)
        else if string match -q -- '-*' $word
            if string match -q -r -- "^$word [A-Z]" $global_lines $command_lines
                set i (math $i + 1)
            end
        else if test -z "$command"
            set command $word
            set command_lines (__kvx_option_lines $kvx $command)
        else
            set positionals (math $positionals + 1)
        end
        set i (math $i + 1)
    end

    # The value of an option: a list of choices ("NAME:{a,b}"), a folder, a file, a variable's
    # name, or free text.
    set -l prev $words[-1]
    set -l value_line (string match -r -- "^$prev [A-Z].*" $global_lines $command_lines)[1]
    test "$prev" = -o; and set value_line "--output DIR"
    if test -n "$value_line"
        set -l choices (string match -r -g -- '^[^ ]* [A-Z]*:\{([^}]*)\}' $value_line)
        if test -n "$choices"
            string split , -- $choices
        else if string match -q -- '* DIR*' $value_line
            __fish_complete_directories $cur
        else if string match -q -r -- ' (FILE|STUB)' $value_line
            __fish_complete_path $cur
        else if string match -q -- '--password-env *' $value_line
            set -n
        end
        return
    end

    if string match -q -- '-*' $cur
        set -l lines $global_lines
        test -n "$command"; and set lines $command_lines
        for line in $lines
            string replace -r -- '^(--[a-z-]+)(?: [A-Z][^ ]*)? +(.*)$' '$1\t$2' $line
        end
        printf '%s\n' -q -v
        return
    end
    if test -z "$command"
        $kvx --help 2>/dev/null | sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z]*\)  *\(.*\)$/\1\t\2/p'
        return
    end
    if contains -- $command list test extract; and test $positionals -eq 0
        for name in (__fish_complete_path $cur)
            set -l path (string split -m 1 \t -- $name)[1]
            if test -d "$path"; or string match -q -i -r -- '\.(kvx|exe)$' $path
                echo $name
            end
        end
        return
    end
    __fish_complete_path $cur
end

complete -c kvx -f -a '(__kvx_complete)'
