# bash completion for murv: murv FOLDER MASK {-a|-t|-d}

_murv()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    case $COMP_CWORD in
        1)
            # Quote and slash the folder names as file names are.
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            ;;
        2)
            # A mask is usually typed, not completed; offer the names of the
            # files as readline does by default, and force nothing.
            compopt -o default 2>/dev/null
            ;;
        3)
            mapfile -t COMPREPLY < <(compgen -W '-a -t -d' -- "$cur")
            ;;
    esac
}
complete -F _murv murv
