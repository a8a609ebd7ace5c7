"""The release tools: `make sign` (sign.py) and `make verify-release` (verify.py), and what they
rest on. Run as modules with tools/ on the path: `python3 -m release.sign`, `python3 -m
release.verify`; the build runs `python3 -m release.buildinfo` too.

  sign.py           the command line of `make sign`: the run from its inputs to the published pair
  inputs.py         what the run signs and with what, each input checked before the PIN
  files.py          inputs given as paths, refused in one line that names them
  pin.py            the token's PIN, from PIN_FILE (a file or a pipe) or the terminal
  lock.py           one signer at a time for an OUT
  programs.py       openssl and osslsigncode, and what their errors say
  timestamps.py     a time stamp from one server, or TimeStampFailed saying what the server did
  publish.py        OUT and its record published as one, with its steps named
  signals.py        the stopping signals, held except where the run waits
  errors.py         ReleaseError, what stops a tool, in one line (SigningError among its kinds)
  verify.py         the command line of `make verify-release`
  authenticode.py   the Authenticode signature: taking it off, osslsigncode's verdict on it
  buildinfo.py      the build record beside each Windows build
  pe_differences.py where two builds differ, in the PE format's terms
"""
