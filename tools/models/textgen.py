"""Random screen text: prose, code, logs, configs, paths, URLs and every value shape the
detectors look for.

Token prefixes are assembled from pieces at run time so that the generator itself never holds a
string a secret scanner would flag. Every text stays inside the recognition alphabet.
"""

import random
import string

# Recognition alphabet: space, digits, ASCII punctuation, E, A-Z, a-z (E twice on purpose: the
# model's class table has it at two positions and training only ever targets the first).
PUNCT = "".join(chr(c) for c in range(0x21, 0x7F) if not chr(c).isalnum())
ALPHABET = " " + string.digits + PUNCT + "E" + string.ascii_uppercase + string.ascii_lowercase
assert len(ALPHABET) == 96
# Class k of the model is alphabet position k - 1; the duplicate E (position 48) is never a target.
CHAR_TO_CLASS = {}
for _i, _c in enumerate(ALPHABET):
    CHAR_TO_CLASS.setdefault(_c, _i + 1)

WORDS = """the of and to in is that for it as was with be by on not he this are or his from at
which but have an they you were her she there been one all we their has would when if so no
what up out more about into them can only other time new some could these two may first then do
any like my now over such our man me even most made after also did many before must through back
years where much your way well down should because each just those people how too little state
good very make world still own see men work long get here between both life being under never
day same another know while last might us great old year off come since against go came right
used take three server client request response error warning info debug failed success user
account password login session token cache config file directory path value default enable
disabled connection timeout retry build deploy release version update install package module
function return class import export const let var async await true false null none self this
public private static void int string bool float double char struct enum interface extends
select from where insert update delete join order group limit values table index key primary
foreign create drop alter commit rollback transaction database backup restore archive storage
network address gateway subnet mask route proxy firewall port host domain service process thread
memory disk usage total available loaded started stopped running pending queued completed
Settings Profile Security Privacy Notifications Search Help About Edit View Window Tools File
Open Save Close Cancel Apply Submit Delete Rename Copy Paste Undo Redo Refresh Back Forward
Home Dashboard Overview Reports Analytics Billing Invoices Customers Orders Products Team
Members Projects Issues Pull Requests Actions Wiki Insights Branches Tags Commits Releases
Name Email Phone Address City Country Postal Code Status Created Updated Owner Type Size Date
January February March April May June July August September October November December
Monday Tuesday Wednesday Thursday Friday Saturday Sunday quick brown fox jumps lazy dog
""".split()

TLDS = ["com", "org", "net", "io", "dev", "cloud", "internal", "local", "co.uk", "de", "fr", "app"]
NAMES = ["alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi", "ivan", "judy",
         "mallory", "oscar", "peggy", "trent", "victor", "walter", "jdoe", "admin", "root",
         "deploy", "svc_backup", "m.rossi", "kim.lee", "o'brien", "zoe"]
EXTS = ["py", "rs", "cpp", "h", "js", "ts", "json", "yaml", "yml", "toml", "conf", "log", "md",
        "txt", "sh", "env", "pem", "key", "csv", "sql", "html", "css", "go", "java"]

ALNUM = string.ascii_letters + string.digits
HEX = "0123456789abcdef"
B64 = ALNUM + "+/"
B64URL = ALNUM + "-_"


# Characters that small text draws nearly alike, and the underscore that a cut line loses to a
# space: one of them misread breaks a value with a check (IBANs) or a narrow alphabet (AWS ids).
LOOKALIKES = "0Oo1lI_"
# Share of a random string's characters drawn from the look-alikes its alphabet holds. At 0 every
# stream is the same as without it, so the held-out sets and earlier data do not change.
LOOKALIKE_SHARE = 0.0


def set_lookalikes(share):
    """Random strings draw `share` of their characters from their look-alikes, and half of the
    values are those that such a character breaks."""
    global LOOKALIKE_SHARE
    LOOKALIKE_SHARE = share


def rs(r, chars, n):
    if LOOKALIKE_SHARE:
        pool = [c for c in LOOKALIKES if c in chars]
        if pool:
            return "".join(r.choice(pool) if r.random() < LOOKALIKE_SHARE else r.choice(chars)
                           for _ in range(n))
    return "".join(r.choice(chars) for _ in range(n))


def word(r):
    w = r.choice(WORDS)
    x = r.random()
    if x < 0.08:
        return w.capitalize()
    if x < 0.11:
        return w.upper()
    return w


def hostname(r):
    parts = [r.choice(["api", "www", "db", "mail", "git", "ci", "auth", "cdn", "vpn", "app"])]
    if r.random() < 0.5:
        parts.append(r.choice(["prod", "staging", "eu-west-1", "us-east-2", "corp", "dev"]))
    parts.append(r.choice(["example", "acme", "contoso", "initech", "globex", "umbrella",
                           "northwind", "hooli", "piedpiper", "stark-ind"]))
    return ".".join(parts) + "." + r.choice(TLDS)


def email(r):
    user = r.choice(NAMES).replace("'", "")
    if r.random() < 0.3:
        user += r.choice([".", "_", "+"]) + r.choice(WORDS).lower()
    if r.random() < 0.3:
        user += str(r.randint(1, 999))
    return user + "@" + hostname(r).split(".", 1)[-1]


def ipv4(r):
    return ".".join(str(r.choice([r.randint(0, 255), r.randint(1, 99), r.randint(100, 255)]))
                    for _ in range(4))


def ipv6(r):
    groups = [format(r.randint(0, 0xFFFF), "x" if r.random() < 0.8 else "X") for _ in range(8)]
    if r.random() < 0.5:
        i = r.randint(1, 6)
        j = r.randint(i + 1, 7)
        return ":".join(groups[:i]) + "::" + ":".join(groups[j:])
    return ":".join(groups)


def mac(r):
    sep = r.choice([":", ":", "-"])
    hx = HEX if r.random() < 0.6 else HEX.upper()
    return sep.join(rs(r, hx, 2) for _ in range(6))


def uuid(r):
    hx = HEX if r.random() < 0.8 else HEX.upper()
    return "-".join(rs(r, hx, n) for n in (8, 4, 4, 4, 12))


def luhn_complete(digits):
    total = 0
    for i, d in enumerate(reversed(digits)):
        v = int(d)
        if i % 2 == 0:
            v *= 2
            if v > 9:
                v -= 9
        total += v
    return digits + str((10 - total % 10) % 10)


def card(r):
    first = r.choice(["4", "51", "52", "55", "37", "6011", "35"])
    n = 15 if first == "37" else 16
    num = luhn_complete(first + rs(r, string.digits, n - 1 - len(first)))
    style = r.random()
    if style < 0.4:
        return num
    sep = " " if style < 0.8 else "-"
    return sep.join(num[i:i + 4] for i in range(0, len(num), 4))


def iban(r):
    country = r.choice(["DE", "GB", "FR", "NL", "ES", "IT", "CH", "BE"])
    length = {"DE": 18, "GB": 18, "FR": 23, "NL": 14, "ES": 20, "IT": 23, "CH": 17, "BE": 12}[country]
    bban = rs(r, string.digits + (string.ascii_uppercase if country in "GBNLITFR" else ""), length)
    # Check digits by the mod-97 rule so validators accept the value.
    rearranged = bban + country + "00"
    num = int("".join(str(int(c, 36)) for c in rearranged))
    check = 98 - num % 97
    value = f"{country}{check:02d}{bban}"
    if r.random() < 0.4:
        return " ".join(value[i:i + 4] for i in range(0, len(value), 4))
    return value


def phone(r):
    return "+" + str(r.randint(1, 99)) + rs(r, string.digits, r.randint(7, 12))


def aws_key_id(r):
    return r.choice(["AK" + "IA", "AS" + "IA", "AG" + "PA", "AI" + "DA", "AR" + "OA",
                     "AN" + "PA", "AN" + "VA"]) + rs(r, string.ascii_uppercase + string.digits, 16)


def secret_token(r):
    """One credential-shaped value; prefixes joined from pieces."""
    k = r.randrange(14)
    if k == 0:
        return "g" + "h" + r.choice("pousr") + "_" + rs(r, ALNUM, 36)
    if k == 1:
        return "github" + "_pat_" + rs(r, ALNUM + "_", r.randint(60, 82))
    if k == 2:
        return r.choice(["s", "r", "p"]) + "k_" + r.choice(["li" + "ve", "te" + "st"]) + "_" + \
            rs(r, ALNUM, r.randint(24, 99))
    if k == 3:
        pre = "s" + "k-" + ("an" + "t-" if r.random() < 0.5 else "")
        return pre + rs(r, ALNUM + "-_", r.randint(32, 96))
    if k == 4:
        return "xo" + "x" + r.choice("baprs") + "-" + "-".join(
            rs(r, string.digits, r.randint(10, 13)) for _ in range(2)) + "-" + rs(r, ALNUM, 24)
    if k == 5:
        return "AI" + "za" + rs(r, ALNUM + "-_", 35)
    if k == 6:
        return aws_key_id(r)
    if k == 7:
        return rs(r, ALNUM + "/+", 40)
    if k == 8:
        def seg(n):
            return rs(r, B64URL, n)
        return "ey" + "J" + seg(r.randint(16, 40)) + ".ey" + "J" + seg(r.randint(20, 80)) + "." + \
            seg(r.randint(30, 43))
    if k == 9:
        return rs(r, HEX if r.random() < 0.8 else HEX.upper(), r.choice([32, 40, 64]))
    if k == 10:
        return rs(r, B64, r.randint(16, 60)) + r.choice(["", "=", "=="])
    if k == 11:
        return "S-1-5-21-" + "-".join(str(r.randint(10 ** 8, 4 * 10 ** 9)) for _ in range(3)) + \
            "-" + str(r.randint(500, 1500))
    if k == 12:
        return rs(r, HEX, 32) + ":" + rs(r, HEX, 32)
    return rs(r, ALNUM + "!@#$%^&*_-+=", r.randint(8, 24))


def path(r):
    k = r.randrange(6)
    parts = [r.choice(WORDS).lower() for _ in range(r.randint(1, 4))]
    fname = r.choice(WORDS).lower() + "." + r.choice(EXTS)
    if k == 0:
        return "/home/" + r.choice(NAMES).replace("'", "") + "/" + "/".join(parts) + "/" + fname
    if k == 1:
        return "/Users/" + r.choice(NAMES).replace("'", "") + "/" + "/".join(parts) + "/" + fname
    if k == 2:
        return r.choice("CDE") + ":\\Users\\" + r.choice(NAMES).replace("'", "") + "\\" + \
            "\\".join(parts) + "\\" + fname
    if k == 3:
        return "\\\\" + hostname(r).split(".")[0] + "\\" + "\\".join(parts) + "\\" + fname
    if k == 4:
        return "~/" + "/".join(parts) + "/" + fname
    return "/" + r.choice(["etc", "var/log", "opt", "usr/local/bin", "srv", "tmp"]) + "/" + fname


def url(r):
    u = r.choice(["https://", "http://", ""]) + hostname(r)
    if r.random() < 0.3:
        u += ":" + str(r.choice([443, 8080, 8443, 3000, 5000, r.randint(1024, 65535)]))
    u += "/" + "/".join(r.choice(WORDS).lower() for _ in range(r.randint(0, 3)))
    if r.random() < 0.6:
        params = []
        for _ in range(r.randint(1, 3)):
            key = r.choice(["token", "api_key", "key", "session", "sid", "auth", "q", "page",
                            "id", "ref", "lang", "secret", "password"])
            params.append(key + "=" + r.choice([secret_token(r), str(r.randint(1, 999)),
                                                  r.choice(WORDS)]))
        u += "?" + "&".join(params)
    return u


def conn_string(r):
    scheme = r.choice(["postgres", "postgresql", "mysql", "mongodb", "redis", "amqp"])
    return f"{scheme}://{r.choice(NAMES).replace(chr(39), '')}:{secret_token(r)[:20]}@" \
        f"{hostname(r)}:{r.randint(1000, 9999)}/{r.choice(WORDS).lower()}"


def value(r):
    """A detector-shaped value."""
    if LOOKALIKE_SHARE and r.random() < 0.5:
        return r.choice([iban, aws_key_id, secret_token])(r)
    f = r.choice([email, ipv4, ipv6, mac, uuid, card, iban, phone, secret_token, secret_token,
                  secret_token, path, url, hostname, conn_string])
    return f(r)


def number(r):
    x = r.random()
    if x < 0.3:
        return str(r.randint(0, 99))
    if x < 0.5:
        return str(r.randint(100, 999999))
    if x < 0.7:
        return f"{r.uniform(0, 1000):.{r.randint(1, 3)}f}"
    if x < 0.8:
        return f"{r.randint(0, 100)}%"
    if x < 0.9:
        return "0x" + rs(r, HEX, r.choice([2, 4, 8]))
    return f"v{r.randint(0, 9)}.{r.randint(0, 30)}.{r.randint(0, 99)}"


def timestamp(r):
    return f"2026-{r.randint(1, 12):02d}-{r.randint(1, 28):02d}" + r.choice(["T", " "]) + \
        f"{r.randint(0, 23):02d}:{r.randint(0, 59):02d}:{r.randint(0, 59):02d}" + \
        r.choice(["", "Z", f".{r.randint(0, 999):03d}", "+01:00"])


def random_chars(r, n):
    # Uniform over the alphabet so rare punctuation gets seen.
    return "".join(r.choice(ALPHABET[1:]) for _ in range(n))


def prose(r, n_words):
    out = []
    for i in range(n_words):
        w = word(r)
        if i == 0:
            w = w.capitalize()
        if r.random() < 0.07:
            w += r.choice([",", ",", ".", ";", ":", "!", "?"])
        if r.random() < 0.03:
            w = r.choice(["(", "\"", "'", "["]) + w + r.choice([")", "\"", "'", "]"])
        out.append(w)
    s = " ".join(out)
    return s + r.choice([".", ".", "", "?", "!"])


def code_line(r):
    k = r.randrange(10)
    ident = lambda: r.choice(WORDS).lower() + r.choice(["", "_" + r.choice(WORDS).lower(),
                                                          r.choice(WORDS).capitalize()])
    if k == 0:
        return f"{r.choice(['const', 'let', 'var', 'auto'])} {ident()} = {r.choice([number(r), repr(r.choice(WORDS)), ident() + '()'])};"
    if k == 1:
        return f"if ({ident()} {r.choice(['==', '!=', '<=', '>=', '&&', '||', '<', '>'])} {number(r)}) {{"
    if k == 2:
        return f"def {ident()}({ident()}, {ident()}={number(r)}):"
    if k == 3:
        return f"return {ident()}[{r.randint(0, 9)}] + {ident()}->{ident()};"
    if k == 4:
        key = r.choice(['API_KEY', 'SECRET', 'TOKEN', 'password', 'aws_secret_access_key', 'DB_PASS'])
        return key + r.choice(['=', ': ', ' = ', '="']) + secret_token(r)
    if k == 5:
        return f"#include <{ident()}.h>  // {prose(r, r.randint(2, 6))}"
    if k == 6:
        return f"for (int i = 0; i < {ident()}.size(); ++i) {{ sum += a[i] * {number(r)}; }}"
    if k == 7:
        return f"\"{ident()}\": {r.choice([number(r), 'true', 'false', 'null', repr(value(r))])},"
    if k == 8:
        return f"{ident()}: {r.choice([value(r), number(r), ident()])}"
    return f"$ {r.choice(['curl -H', 'ssh', 'git push', 'kubectl get', 'docker run', 'export', 'psql', 'grep -rn'])} {r.choice([value(r), ident(), 'Authorization: Bearer ' + secret_token(r), '-p ' + secret_token(r)[:12]])}"


def log_line(r):
    lvl = r.choice(["INFO", "WARN", "ERROR", "DEBUG", "TRACE", "info", "warn"])
    return f"{timestamp(r)} [{lvl}] {r.choice(WORDS)}: {prose(r, r.randint(2, 7))} " + \
        r.choice([f"ip={ipv4(r)}", f"user={email(r)}", f"id={uuid(r)}", f"mac={mac(r)}",
                  f"took {number(r)}ms", f"path={path(r)}", f"from {ipv6(r)}", ""])


def line(r, kind=None):
    """One line of screen text of a random kind."""
    kind = kind or r.choices(["prose", "code", "log", "value", "mixed", "chars", "kv"],
                             weights=[22, 20, 14, 14, 14, 6, 10])[0]
    if kind == "prose":
        return prose(r, r.randint(1, 14))
    if kind == "code":
        return code_line(r)
    if kind == "log":
        return log_line(r)
    if kind == "value":
        return value(r)
    if kind == "chars":
        return random_chars(r, r.randint(3, 30))
    if kind == "kv":
        return f"{r.choice(WORDS).capitalize()}: {r.choice([value(r), number(r), timestamp(r), prose(r, 2)])}"
    parts = []
    for _ in range(r.randint(2, 6)):
        parts.append(r.choice([word(r), value(r), number(r), timestamp(r), word(r)]))
    return " ".join(parts)


def short(r):
    """A label, button text or table cell."""
    k = r.random()
    if k < 0.45:
        return " ".join(word(r).capitalize() if i == 0 else word(r) for i in range(r.randint(1, 3)))
    if k < 0.75:
        return value(r)
    if k < 0.9:
        return number(r)
    return timestamp(r)


def clean(s):
    return "".join(c for c in s if c in ALPHABET)


# Screen text that the plain generators above rarely draw and real screens often do: runs of one
# character (rules, PEM armour, underlines), dot leaders, snake_case names, permission strings,
# ASCII tables, key blocks and the consoles of other systems. Every function here draws from its
# own calls only, so the streams of the functions above (and the held-out sets made from them)
# stay as they were.

RUN_CHARS = "-=_*#~.+"


class lookalikes:
    """Within the block, random strings draw `share` of their characters from their look-alikes
    (values with a check digit or a narrow alphabet, where one misread character breaks them)."""

    def __init__(self, share):
        self.share = share

    def __enter__(self):
        self.saved = LOOKALIKE_SHARE
        set_lookalikes(self.share)

    def __exit__(self, *exc):
        set_lookalikes(self.saved)


def run_length(r):
    """Lengths of runs of one character, short ones most often (their count is what is misread)."""
    return r.choice([r.randint(2, 8), r.randint(3, 12), r.randint(8, 40), r.randint(20, 100)])


def rule(r, n=None):
    """A separator drawn with one repeated character."""
    c = r.choice(RUN_CHARS)
    return c * (n or run_length(r))


def dot_leader(r, left, right, n=None):
    """'left . . . . right' or 'left ....... right', as tables of contents and receipts draw."""
    n = n or r.randint(3, 40)
    dots = " ".join("." * n) if r.random() < 0.5 else "." * n
    return f"{left} {dots} {right}"


def snake(r, parts=None, upper=None):
    """A snake_case (or SCREAMING_SNAKE_CASE) identifier, sometimes with a digit or a leading
    underscore."""
    words = [r.choice(WORDS).lower() for _ in range(parts or r.randint(2, 4))]
    s = "_".join(words)
    if r.random() < 0.2:
        s += "_" + str(r.randint(0, 99))
    if r.random() < 0.1:
        s = "_" * r.randint(1, 2) + s
    if upper if upper is not None else r.random() < 0.35:
        s = s.upper()
    return s


def underscored_value(r):
    """A value whose underscores a misread would turn into spaces."""
    k = r.randrange(6)
    if k == 0:
        return "s" + "k_" + r.choice(["li" + "ve", "te" + "st"]) + "_" + rs(r, ALNUM, r.randint(16, 40))
    if k == 1:
        return "rk_" + r.choice(["li" + "ve", "te" + "st"]) + "_" + rs(r, ALNUM, r.randint(16, 40))
    if k == 2:
        return snake(r) + "_" + rs(r, ALNUM, r.randint(6, 20))
    if k == 3:
        return rs(r, ALNUM, r.randint(4, 10)) + "_" + rs(r, ALNUM + "_", r.randint(10, 30))
    if k == 4:
        return r.choice(["wh" + "sec_", "pk_" + "live_", "xapp_", "api_", "tok_", "acct_"]) + \
            rs(r, ALNUM, r.randint(16, 32))
    return "__" + snake(r, upper=False) + "__"


def checked_value(r):
    """IBANs, MACs and UUIDs with look-alike characters: values a check digit or a narrow
    alphabet turns to garbage if one character is misread."""
    with lookalikes(r.choice([0.2, 0.35, 0.5])):
        return r.choice([iban, mac, uuid, aws_key_id])(r)


def snake_kv(r):
    """A config or environment line with a snake_case key."""
    key = snake(r)
    val = r.choice([underscored_value(r), checked_value(r), number(r), snake(r, upper=False),
                    secret_token(r), "true", "false"])
    return key + r.choice(["=", " = ", ": ", "=\"", " := "]) + val


PEM_KINDS = ["RSA PRIVATE KEY", "EC PRIVATE KEY", "OPENSSH PRIVATE KEY", "DSA PRIVATE KEY",
             "PRIVATE KEY", "ENCRYPTED PRIVATE KEY", "CERTIFICATE", "PUBLIC KEY",
             "RSA PUBLIC KEY", "CERTIFICATE REQUEST", "PGP PRIVATE KEY BLOCK"]


def pem_armour(kind, end=False, dashes=5):
    # Assembled from pieces so that no armour line stands in the source as written.
    return "-" * dashes + ("EN" + "D " if end else "BEG" + "IN ") + kind + "-" * dashes


def pem_block(r, kind=None, body_lines=None):
    """The lines of one PEM block: armour, optional headers, base64 body of 64 (70 for OpenSSH
    keys) columns with a short last line."""
    kind = kind or r.choice(PEM_KINDS)
    width = 70 if kind.startswith("OPENSSH") else 64
    n = body_lines or r.choice([r.randint(1, 4), r.randint(4, 12), r.randint(10, 26)])
    lines = [pem_armour(kind)]
    if kind == "RSA PRIVATE KEY" and r.random() < 0.3:
        cipher = r.choice(["AES-128-CBC", "AES-256-CBC", "DES-EDE3-CBC"])
        lines += ["Proc-Type: 4,ENCRYPTED",
                  "DEK-Info: " + cipher + "," + rs(r, HEX.upper(), 32 if "AES" in cipher else 16), ""]
    lead = {"RSA PRIVATE KEY": "MIIE", "EC PRIVATE KEY": "MHcC", "OPENSSH PRIVATE KEY": "b3Bl",
            "DSA PRIVATE KEY": "MIIB", "PRIVATE KEY": "MIIE", "ENCRYPTED PRIVATE KEY": "MIIF",
            "CERTIFICATE": "MIID"}.get(kind, "")
    # The base64 text is a whole number of quads, wrapped at the width.
    total = width * (n - 1) + r.randint(4, width)
    total -= total % 4
    pad = r.choice([0, 0, 1, 2])
    body = rs(r, B64, total - pad) + "=" * pad
    if lead:
        body = lead + body[len(lead):]
    lines += [body[i:i + width] for i in range(0, total, width)]
    lines.append(pem_armour(kind, end=True))
    return lines


def permissions(r):
    kind = r.choice("-----dddl")
    bits = "".join(c if r.random() < p else "-" for c, p in zip("rwxrwxrwx", [0.97, 0.8, 0.45, 0.85, 0.3, 0.5, 0.7, 0.1, 0.4]))
    if r.random() < 0.05:
        bits = bits[:2] + "s" + bits[3:]
    return kind + bits + r.choice(["", "", "", ".", "@", "+"])


def ls_long(r, user=None):
    """One line of `ls -l` output."""
    user = user or r.choice(NAMES).replace("'", "")
    perm = permissions(r)
    name = r.choice([snake(r, upper=False) + "." + r.choice(EXTS), r.choice(WORDS).lower(),
                     "." + r.choice(WORDS).lower() + r.choice(["rc", "_history", ""]),
                     "id_" + r.choice(["rsa", "ed25519", "ecdsa"]) + r.choice(["", ".pub"])])
    size = str(r.choice([4096, r.randint(0, 999), r.randint(1000, 99999999)]))
    month = r.choice(["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"])
    when = f"{month} {r.randint(1, 28):2d} " + r.choice([f"{r.randint(0, 23):02d}:{r.randint(0, 59):02d}", " 2025"])
    return f"{perm} {r.randint(1, 40):2d} {user:<8} {r.choice([user, 'staff', 'users', 'wheel', 'root']):<6} {size:>9} {when} {name}"


def ascii_table(r, rows=None):
    """An ASCII table as command-line clients print it: +----+ rules, | cells |."""
    cols = r.randint(2, 6)
    head = [r.choice([snake(r, 2, False), r.choice(WORDS).lower()]) for _ in range(cols)]
    body = [[r.choice([r.choice(WORDS), number(r), underscored_value(r), checked_value(r),
                       timestamp(r)[:10], str(r.randint(1, 9999))]) for _ in range(cols)]
            for _ in range(rows or r.randint(2, 10))]
    widths = [max(len(x) for x in col) for col in zip(head, *body)]
    edge = r.choice(["+", "+", "-"])
    rule_c = r.choice(["-", "-", "="])

    def sep(c):
        return edge + edge.join(c * (w + 2) for w in widths) + edge

    def row(cells):
        return "| " + " | ".join(x.ljust(w) for x, w in zip(cells, widths)) + " |"

    out = [sep(rule_c), row(head), sep(r.choice(["-", "="])) ]
    out += [row(b) for b in body]
    out.append(sep(rule_c))
    if r.random() < 0.5:
        out.append(f"({len(body)} row{'s' if len(body) != 1 else ''})")
    return out


def console_prompt(r, system=None):
    """A prompt of a Windows cmd, PowerShell, macOS or Linux shell."""
    system = system or r.choice(["cmd", "powershell", "mac", "linux"])
    user = r.choice(NAMES).replace("'", "").replace(".", "")
    parts = [r.choice(WORDS).lower() for _ in range(r.randint(0, 3))]
    if system == "cmd":
        return r.choice("CDE") + ":\\" + "\\".join(["Users", user] + parts) + ">"
    if system == "powershell":
        return "PS " + r.choice("CD") + ":\\" + "\\".join(["Users", user] + parts) + "> "
    if system == "mac":
        host = user.capitalize() + r.choice(["s-MacBook-Pro", "-MBP", "s-Mac-mini", "s-iMac"])
        return f"{user}@{host} {'~/' + '/'.join(parts) if parts else '~'} " + r.choice(["%", "$"]) + " "
    return f"{user}@{r.choice(['box', 'dev', 'prod-1', 'laptop'])}:~/{'/'.join(parts)}$ "


def console_command(r, system):
    if system in ("cmd", "powershell"):
        return r.choice([
            "dir", "type " + snake(r, upper=False) + ".txt", "set " + snake(r, upper=True) + "=" + underscored_value(r),
            "$env:" + snake(r, upper=True) + " = \"" + secret_token(r) + "\"",
            "Get-ChildItem -Path " + path(r), "ipconfig /all", "Get-Content .\\" + snake(r, upper=False) + ".env",
            "netsh wlan show profile name=\"" + r.choice(WORDS) + "\" key=clear",
            "git clone " + url(r), "ssh -i " + path(r) + " " + email(r)])
    return r.choice([
        "ls -l", "ls -la " + path(r), "cat ~/.ssh/id_" + r.choice(["rsa", "ed25519", "ecdsa", "dsa"]),
        "cat " + snake(r, upper=False) + ".pem", "export " + snake_kv(r), "env | grep " + snake(r, 1, True),
        "psql -c 'select * from " + snake(r, 2, False) + "'", "openssl x509 -in cert.pem -text",
        "brew install " + r.choice(WORDS).lower(), "kubectl get " + r.choice(["pods", "secrets", "nodes"])])


def windows_dir_line(r):
    when = f"{r.randint(1, 12):02d}/{r.randint(1, 28):02d}/2026  {r.randint(1, 12):02d}:{r.randint(0, 59):02d} {r.choice(['AM', 'PM'])}"
    if r.random() < 0.3:
        return f"{when}    <DIR>          {r.choice(WORDS).capitalize()}"
    return f"{when}    {r.randint(0, 9999999):>14,} {snake(r, upper=False)}.{r.choice(EXTS)}"


def console_session(r, system=None, rows=30):
    """Lines of a console of one system: prompts, commands and what they print (listings,
    key blocks, tables, separators, key=value dumps)."""
    system = system or r.choice(["cmd", "powershell", "mac", "linux", "linux"])
    out = []
    while len(out) < rows:
        out.append(console_prompt(r, system) + console_command(r, system))
        k = r.randrange(8)
        if k == 0:
            out += [ls_long(r) for _ in range(r.randint(2, 10))] if system not in ("cmd", "powershell") \
                else [windows_dir_line(r) for _ in range(r.randint(2, 10))]
        elif k == 1:
            out += pem_block(r)
        elif k == 2:
            out += ascii_table(r)
        elif k == 3:
            out.append(rule(r))
            out += [snake_kv(r) for _ in range(r.randint(1, 6))]
            out.append(rule(r))
        elif k == 4:
            out += [log_line(r) for _ in range(r.randint(1, 4))]
        elif k == 5:
            hdr = [snake(r, 1, True) for _ in range(r.randint(2, 5))]
            out.append("   ".join(hdr))
            out.append("   ".join("-" * len(h) for h in hdr))
            out += ["   ".join(r.choice([word(r), number(r), checked_value(r)]) for _ in hdr)
                    for _ in range(r.randint(1, 5))]
        elif k == 6:
            out.append(r.choice(["*", "=", "#", "-"]) * run_length(r) + " " + prose(r, r.randint(1, 4)) +
                       " " + r.choice(["*", "=", "#", "-"]) * run_length(r))
        else:
            out.append(prose(r, r.randint(2, 10)))
    return out[:rows]
