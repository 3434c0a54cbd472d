# bash completion for the vexan tool, installed as
# share/bash-completion/completions/vexan.
#
# How to add a command or an option: name the command in _vexan_commands,
# and give it a line _vexan_opts_NAME (a dash in NAME as "_") listing every
# name of each option it takes besides those of every command
# (_vexan_global); an option that takes a path goes in _vexan_path_opts too.
# tests/tool/docs_spec.lua holds these lists to vexan --help and the man page.

_vexan_commands="seal open age-keygen new-key sign-keygen sign verify encrypt-file decrypt-file inspect encrypt decrypt keygen rsa-encrypt rsa-decrypt help"
_vexan_global="--progress -q --quiet -h --help --version"
_vexan_opts_seal="--key --key-hex --key-file --passphrase --passphrase-file -r --recipient -R --recipients-file -a --armor --work-factor"
_vexan_opts_open="--key --key-hex --key-file --passphrase --passphrase-file -i --identity --max-work-factor"
_vexan_opts_age_keygen="-o --out --force -y --public"
_vexan_opts_new_key="-o --out"
_vexan_opts_sign_keygen="-p --public-key -s --secret-key --force"
_vexan_opts_sign="-s --secret-key -m --message -x --signature -t --trusted-comment --signify"
_vexan_opts_verify="-p --public-key -P --public-key-text -m --message -x --signature"
_vexan_opts_encrypt_file="--key --key-file"
_vexan_opts_decrypt_file="--key --key-file"
_vexan_opts_inspect=""
_vexan_opts_encrypt="--key --key-file"
_vexan_opts_decrypt="--key --key-file"
_vexan_opts_keygen="-o --out --force"
_vexan_opts_rsa_encrypt="--key-file"
_vexan_opts_rsa_decrypt="--key-file"
_vexan_path_opts="--key-file --passphrase-file -R --recipients-file -i --identity -o --out -p --public-key -s --secret-key -m --message -x --signature"
_vexan_value_opts="--key --key-hex -r --recipient --work-factor --max-work-factor -P --public-key-text -t --trusted-comment"

_vexan() {
  local cur prev word command="" i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case " $_vexan_path_opts $_vexan_value_opts " in
      *" $word "*) ((i++)); continue ;;
    esac
    case $word in
      -*) ;;
      *) command=$word; break ;;
    esac
  done
  case " $_vexan_path_opts " in
    *" $prev "*) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  case " $_vexan_value_opts " in
    *" $prev "*) COMPREPLY=(); return ;;
  esac
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$_vexan_commands $_vexan_global" -- "$cur"))
    return
  fi
  if [[ $command == help ]]; then
    COMPREPLY=($(compgen -W "$_vexan_commands" -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    local var="_vexan_opts_${command//-/_}"
    COMPREPLY=($(compgen -W "${!var} $_vexan_global" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _vexan vexan
