# bash completion for murv:
#   murv [OPTION]... FOLDER MASK {-a|-t|-d}
#   murv [-n] --undo FOLDER
#   murv --help | --version

_murv()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    # Options are recognised only before the operands, and only when the
    # first argument is one: walk them as murv does, up to the word being
    # completed. "--" ends them; any other word is the first operand.
    local i=1 word ended=no undo=no given=" "
    while ((i < COMP_CWORD)); do
        word=${COMP_WORDS[i]}
        case $word in
            --)
                ended=yes
                ((i++))
                break
                ;;
            -n | --dry-run | --keep-both | --no-journal) ;;
            --undo) undo=yes ;;
            --help | --version)
                # They stand alone: nothing follows them.
                return 0
                ;;
            *) break ;;
        esac
        given+="$word "
        ((i++))
    done
    # The position among the operands: 0 for FOLDER, 1 for MASK, 2 for SWITCH.
    local operand=$((COMP_CWORD - i))

    if ((operand == 0)) && [[ $ended == no && $cur == -* ]]; then
        local options="-n --dry-run --keep-both --no-journal --undo --"
        ((i == 1)) && options+=" --help --version"
        local option offered=()
        for option in $options; do
            [[ $given == *" $option "* ]] && continue
            [[ ($option == -n || $option == --dry-run) &&
                ($given == *" -n "* || $given == *" --dry-run "*) ]] && continue
            # --undo goes with a dry run only.
            [[ $undo == yes && ($option == --keep-both || $option == --no-journal) ]] && continue
            [[ $option == --undo && ($given == *" --keep-both "* || $given == *" --no-journal "*) ]] && continue
            offered+=("$option")
        done
        mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$cur")
        return 0
    fi

    case $operand in
        0)
            # Quote and slash the folder names as file names are.
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            # A folder named like an option is given as ./-n unless "--"
            # has ended the options.
            if [[ $ended == no ]]; then
                local k
                for k in "${!COMPREPLY[@]}"; do
                    [[ ${COMPREPLY[k]} == -* ]] && COMPREPLY[k]=./${COMPREPLY[k]}
                done
            fi
            ;;
        1)
            # --undo takes the folder alone.
            [[ $undo == yes ]] && return 0
            # A mask is usually typed, not completed; offer the names of the
            # files as readline does by default, and force nothing.
            compopt -o default 2>/dev/null
            ;;
        2)
            [[ $undo == yes ]] && return 0
            mapfile -t COMPREPLY < <(compgen -W '-a -t -d' -- "$cur")
            ;;
    esac
    return 0
}
complete -F _murv murv
