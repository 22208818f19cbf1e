# bash completion for murv:
#   murv [OPTION]... FOLDER MASK {-a|-t|-d}
#   (--date-source LIST and --date-format PATTERN go with -d only)
#   murv [-n] --undo FOLDER
#   (-r, --recursive goes with every switch, not with --undo)
#   murv -h | --help | --version

# The values of --date-source: a comma-separated list of sources, each once;
# the part after the last comma is completed.
_murv_date_sources()
{
    local value=$1 prefix="" source offered=()
    [[ $value == *,* ]] && prefix=${value%,*},
    for source in taken modified created; do
        [[ ",$prefix" == *",$source,"* ]] && continue
        offered+=("$prefix$source")
    done
    mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$value")
    # No blank after a source while another may follow it: ",modified".
    ((${#offered[@]} > 1)) && compopt -o nospace 2>/dev/null
    return 0
}

_murv()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    # Options are recognised only before the operands, and only when the
    # first argument is one: walk them as murv does, up to the word being
    # completed. "--" ends them; any other word is the first operand.
    local i=1 word ended=no undo=no date=no given=" "
    while ((i < COMP_CWORD)); do
        word=${COMP_WORDS[i]}
        case $word in
            --date-source | --date-format)
                date=yes
                # The next word is the option's value.
                if ((i + 1 == COMP_CWORD)); then
                    if [[ $word == --date-source ]]; then
                        _murv_date_sources "$cur"
                    else
                        mapfile -t COMPREPLY < <(compgen -W 'yyyy-MM yyyy yyyy-MM-dd' -- "$cur")
                    fi
                    return 0
                fi
                given+="$word "
                ((i++))
                ;;
            --date-source=* | --date-format=*)
                date=yes
                word=${word%%=*}
                ;;
            --)
                ended=yes
                ((i++))
                break
                ;;
            -n | --dry-run | -i | --ignore-case | -r | --recursive | --keep-both | --no-journal) ;;
            --undo) undo=yes ;;
            -h | --help | --version)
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

    if ((operand == 0)) && [[ $ended == no && $cur == --date-source=* ]]; then
        _murv_date_sources "${cur#--date-source=}"
        local k
        for k in "${!COMPREPLY[@]}"; do COMPREPLY[k]=--date-source=${COMPREPLY[k]}; done
        return 0
    fi
    if ((operand == 0)) && [[ $ended == no && $cur == -* ]]; then
        local options="-n --dry-run -i --ignore-case -r --recursive --keep-both --no-journal --date-source --date-format --undo --"
        ((i == 1)) && options+=" -h --help --version"
        local option offered=()
        for option in $options; do
            [[ $given == *" $option "* ]] && continue
            [[ ($option == -n || $option == --dry-run) &&
                ($given == *" -n "* || $given == *" --dry-run "*) ]] && continue
            [[ ($option == -i || $option == --ignore-case) &&
                ($given == *" -i "* || $given == *" --ignore-case "*) ]] && continue
            [[ ($option == -r || $option == --recursive) &&
                ($given == *" -r "* || $given == *" --recursive "*) ]] && continue
            # --undo goes with a dry run only.
            [[ $undo == yes && ($option == --keep-both || $option == --no-journal ||
                $option == --date-source || $option == --date-format ||
                $option == -i || $option == --ignore-case ||
                $option == -r || $option == --recursive) ]] && continue
            [[ $option == --undo && ($given == *" --keep-both "* || $given == *" --no-journal "* ||
                $given == *" -i "* || $given == *" --ignore-case "* ||
                $given == *" -r "* || $given == *" --recursive "* || $date == yes) ]] && continue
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
            # The date options go with -d only.
            local switches='-a -t -d'
            [[ $date == yes ]] && switches=-d
            mapfile -t COMPREPLY < <(compgen -W "$switches" -- "$cur")
            ;;
    esac
    return 0
}
complete -F _murv murv
