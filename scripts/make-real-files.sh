#!/usr/bin/env bash
# Makes real files with the programs that make them in the wild, for carving
# tests and the recall benchmark:
#   scripts/make-real-files.sh OUTDIR [--small]
# --small: one or two small files per format (for tests); without it a
# corpus of about 250 files of everyday sizes (for bench/carve_recall.sh).
# Files are named <type>-<variant>-<n>.<ext>; the extension is the type the
# carver should name the file. Programs that are missing are reported and
# their formats skipped, so a partial tool set still yields a corpus.
# Fixed seeds keep the files the same from run to run where the tools allow.
set -uo pipefail

out=${1:?usage: make-real-files.sh OUTDIR [--small]}
small=0
[ "${2:-}" = "--small" ] && small=1
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

have() { command -v "$1" >/dev/null 2>&1; }
skip() { echo "make-real-files: $1 missing, skipping $2" >&2; }
q() { "$@" >/dev/null 2>&1; }
# n_of SMALL FULL: how many files of a variant to make.
n_of() { if [ "$small" = 1 ]; then echo "$1"; else echo "$2"; fi; }
# Picture sizes: small pictures for tests, camera-like ones for the corpus.
dim() { if [ "$small" = 1 ]; then echo "$1"; else echo "$2"; fi; }

# A text of N paragraphs, different per seed.
text() {
  python3 - "$1" "$2" <<'PY'
import random, sys
r = random.Random(int(sys.argv[1]))
words = "disk sector volume recovery cluster inode journal extent folder archive picture letter invoice budget meeting report quarter summary holiday garden".split()
for p in range(int(sys.argv[2])):
    print(" ".join(r.choice(words) for _ in range(r.randint(40, 120))).capitalize() + ".")
    print()
PY
}

# ---------------------------------------------------------------- pictures
if have convert; then
  for i in $(seq 1 "$(n_of 1 6)"); do
    convert -seed "$i" -size "$(dim 160x120 2048x1536)" plasma:red-blue -quality 88 "$out/jpg-baseline-$i.jpg"
    convert -seed "$((i + 20))" -size "$(dim 120x90 1600x1200)" plasma:green-white -interlace JPEG -quality 85 "$out/jpg-progressive-$i.jpg"
  done
  for i in $(seq 1 "$(n_of 1 4)"); do
    convert -seed "$((i + 40))" -size "$(dim 96x64 1200x900)" plasma:orange-navy "$out/png-plasma-$i.png"
    convert -seed "$((i + 50))" -size "$(dim 64x48 640x480)" plasma:yellow-purple -colors 128 "$out/gif-plasma-$i.gif"
    convert -seed "$((i + 60))" -size "$(dim 64x40 800x600)" plasma:gray-green BMP3:"$out/bmp-plasma-$i.bmp"
    convert -seed "$((i + 70))" -size "$(dim 80x60 1024x768)" plasma:red-gray -compress none "$out/tif-intel-$i.tif"
    convert -seed "$((i + 80))" -size "$(dim 80x60 800x600)" plasma:blue-gray -compress lzw -endian MSB "$out/tif-motorola-$i.tif"
    convert -seed "$((i + 90))" -size "$(dim 96x64 1024x768)" plasma:pink-teal -quality 80 "$work/w$i.png"
    convert "$work/w$i.png" -quality 80 "$out/webp-lossy-$i.webp" 2>/dev/null ||
      { have ffmpeg && q ffmpeg -y -i "$work/w$i.png" -c:v libwebp "$out/webp-lossy-$i.webp"; }
  done
  # Source pictures for the other tools.
  for i in $(seq 1 "$(n_of 1 8)"); do
    convert -seed "$((i + 100))" -size "$(dim 128x96 1920x1280)" plasma:teal-orange "$work/src$i.ppm"
  done
else
  skip convert "jpg png gif bmp tif webp"
fi

if have cjpeg && [ -e "$work/src1.ppm" ]; then
  for i in $(seq 1 "$(n_of 1 8)"); do
    src=$work/src$i.ppm
    case $((i % 4)) in
      0) cjpeg -progressive -quality 90 "$src" > "$out/jpg-cjpeg-progressive-$i.jpg" ;;
      1) cjpeg -restart 2 -quality 85 "$src" > "$out/jpg-cjpeg-restart-$i.jpg" ;;
      2) cjpeg -arithmetic -quality 85 "$src" > "$out/jpg-cjpeg-arithmetic-$i.jpg" ;;
      3) cjpeg -progressive -restart 1 -optimize "$src" > "$out/jpg-cjpeg-progressive-restart-$i.jpg" ;;
    esac
  done
  if [ "$small" = 1 ]; then
    cjpeg -progressive "$work/src1.ppm" > "$out/jpg-cjpeg-progressive-2.jpg"
    cjpeg -arithmetic "$work/src1.ppm" > "$out/jpg-cjpeg-arithmetic-3.jpg"
  fi
else
  skip cjpeg "cjpeg jpegs"
fi

# Camera-like JPEGs: EXIF with a JPEG thumbnail inside the APP1 segment.
if have exiftool && have convert; then
  for i in $(seq 1 "$(n_of 1 10)"); do
    f=$out/jpg-exif-thumb-$i.jpg
    convert -seed "$((i + 200))" -size "$(dim 320x240 3000x2000)" plasma:skyblue-brown -quality 92 "$f"
    convert "$f" -thumbnail 160x120 -quality 75 "$work/thumb.jpg"
    q exiftool -overwrite_original -Make="Canon" -Model="Canon EOS 80D" -DateTimeOriginal="2024:05:0$((i % 9 + 1)) 10:20:30" \
      "-ThumbnailImage<=$work/thumb.jpg" "$f"
  done
else
  skip exiftool "EXIF jpegs and raws"
fi

# Raw camera images: TIFF structures with the maker's header, made from a
# TIFF written by ImageMagick and tagged by exiftool the way cameras tag them.
if have exiftool && have convert; then
  for i in $(seq 1 "$(n_of 1 4)"); do
    base=$work/raw$i.tif
    convert -seed "$((i + 300))" -size "$(dim 128x96 2400x1600)" plasma:gray-brown -depth 16 -compress none "$base"
    # NEF: a TIFF from a Nikon with a JPEG preview in a sub-IFD-like strip.
    cp "$base" "$out/nef-nikon-$i.nef"
    q exiftool -overwrite_original -Make="NIKON CORPORATION" -Model="NIKON D750" "$out/nef-nikon-$i.nef"
    # DNG: DNGVersion in IFD0.
    cp "$base" "$out/dng-adobe-$i.dng"
    q exiftool -overwrite_original -DNGVersion="1.4.0.0" -Make="Google" -Model="Pixel" "$out/dng-adobe-$i.dng"
    # ORF: Olympus writes "IIRO" where TIFF has "II*\0"; RW2: Panasonic "IIU\0".
    convert -seed "$((i + 310))" -size "$(dim 128x96 2400x1600)" plasma:gray-teal -depth 16 -compress none -endian LSB "$work/le$i.tif"
    q exiftool -overwrite_original -Make="OLYMPUS IMAGING CORP." -Model="E-M10" "$work/le$i.tif"
    python3 - "$work/le$i.tif" "$out/orf-olympus-$i.orf" "$out/rw2-panasonic-$i.rw2" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
assert data[:4] == b"II*\0"
orf = bytearray(data); orf[2:4] = b"RO"
open(sys.argv[2], "wb").write(orf)
rw2 = bytearray(data); rw2[2:4] = b"U\0"
open(sys.argv[3], "wb").write(rw2)
PY
  done
  # ARW: Sony writes an ordinary little-endian TIFF.
  for i in $(seq 1 "$(n_of 1 2)"); do
    convert -seed "$((i + 330))" -size "$(dim 128x96 2000x1400)" plasma:brown-gray -depth 16 -compress none -endian LSB "TIFF:$out/arw-sony-$i.arw"
    q exiftool -overwrite_original -Make="SONY" -Model="ILCE-7M3" "$out/arw-sony-$i.arw"
  done
fi

# ----------------------------------------------------------------- audio
if have ffmpeg; then
  for i in $(seq 1 "$(n_of 1 6)"); do
    secs=$(n_of 2 $((20 + i * 15)))
    q ffmpeg -y -f lavfi -i "sine=frequency=$((200 + i * 50)):duration=$secs" -f lavfi -i "anoisesrc=d=$secs:a=0.05:seed=$i" \
      -filter_complex amix=inputs=2 -ac 2 -ar 44100 "$work/a$i.wav"
  done
  cp "$work/a1.wav" "$out/wav-pcm-1.wav"
  [ "$small" = 0 ] && cp "$work/a3.wav" "$out/wav-pcm-3.wav"
else
  skip ffmpeg "audio sources and video"
fi

if have lame && [ -e "$work/a1.wav" ]; then
  for i in $(seq 1 "$(n_of 1 6)"); do
    w=$work/a$i.wav
    q lame --quiet -b 128 --add-id3v2 --tt "Track $i" --ta "Band" --ty 2021 "$w" "$out/mp3-id3v2-$i.mp3"
    q lame --quiet -b 192 --id3v1-only --tt "Track $i" --ta "Band" "$w" "$out/mp3-id3v1-$i.mp3"
    q lame --quiet -V 2 "$w" "$out/mp3-vbr-notag-$i.mp3"
    q lame --quiet -b 96 -t "$w" "$out/mp3-cbr-bare-$i.mp3"
  done
  # Short files: under a second.
  q ffmpeg -y -f lavfi -i "sine=frequency=880:duration=0.4" -ar 44100 "$work/short.wav"
  for i in $(seq 1 "$(n_of 1 3)"); do
    q lame --quiet -b $((64 + i * 32)) --add-id3v2 --tt "Beep $i" "$work/short.wav" "$out/mp3-short-$i.mp3"
  done
else
  skip lame mp3
fi

if have ffmpeg && [ -e "$work/a1.wav" ]; then
  for i in $(seq 1 "$(n_of 1 4)"); do
    w=$work/a$i.wav
    q ffmpeg -y -i "$w" -c:a flac "$out/flac-ffmpeg-$i.flac"
    q ffmpeg -y -i "$w" -c:a libvorbis -q:a 4 "$out/ogg-vorbis-$i.ogg"
    q ffmpeg -y -i "$w" -c:a aac -b:a 128k "$out/m4a-aac-$i.m4a"
  done
  if have flac; then q flac --silent -f -o "$out/flac-flac-1.flac" "$work/a1.wav"; fi
fi

# ----------------------------------------------------------------- video
if have ffmpeg; then
  for i in $(seq 1 "$(n_of 1 6)"); do
    secs=$(n_of 1 $((4 + i * 3)))
    size=$(dim 96x64 640x360)
    src=(-f lavfi -i "testsrc=size=$size:rate=25:duration=$secs" -f lavfi -i "sine=frequency=$((300 + i * 40)):duration=$secs")
    q ffmpeg -y "${src[@]}" -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$out/mp4-h264-$i.mp4"
    q ffmpeg -y "${src[@]}" -c:v mpeg4 -c:a aac -shortest -f mov "$out/mov-mpeg4-$i.mov"
    q ffmpeg -y "${src[@]}" -target pal-dvd -s "$size" -shortest -f vob "$out/mpg-dvd-$i.mpg"
    q ffmpeg -y "${src[@]}" -c:v mpeg4 -c:a libmp3lame -shortest -f avi "$out/avi-mpeg4-$i.avi"
    q ffmpeg -y "${src[@]}" -c:v libx264 -pix_fmt yuv420p -c:a libvorbis -shortest "$out/mkv-h264-$i.mkv"
    if [ "$i" -le "$(n_of 1 3)" ]; then
      q ffmpeg -y "${src[@]}" -c:v libvpx -b:v 300k -c:a libvorbis -shortest "$out/webm-vp8-$i.webm"
      q ffmpeg -y "${src[@]}" -c:v mpeg1video -c:a mp2 -shortest -f mpeg "$out/mpg-mpeg1-$i.mpg"
    fi
  done
fi

# ------------------------------------------------------------- documents
docs=$work/docs
mkdir -p "$docs"
ndoc=$(n_of 1 6)
for i in $(seq 1 "$ndoc"); do
  text "$i" "$(n_of 5 $((i * 40)))" > "$docs/letter$i.txt"
  python3 - "$docs/sheet$i.csv" "$i" "$(n_of 20 $((i * 400)))" <<'PY'
import random, sys
r = random.Random(int(sys.argv[2]))
with open(sys.argv[1], "w") as f:
    f.write("date,item,amount,quantity\n")
    for n in range(int(sys.argv[3])):
        f.write(f"2024-{r.randint(1,12):02d}-{r.randint(1,28):02d},item {r.randint(1,999)},{r.random()*1000:.2f},{r.randint(1,50)}\n")
PY
  # A flat ODF presentation: one slide per paragraph.
  python3 - "$docs/slides$i.fodp" "$i" "$(n_of 2 $((i * 6)))" <<'PY'
import random, sys
r = random.Random(int(sys.argv[2]))
words = "sales plan quarter growth target market review team product launch".split()
slides = []
for n in range(int(sys.argv[3])):
    title = " ".join(r.choice(words) for _ in range(3)).title()
    body = " ".join(r.choice(words) for _ in range(30))
    slides.append(f'''<draw:page draw:name="p{n}" draw:master-page-name="Default">
 <draw:frame svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box><text:p>{title}</text:p></draw:text-box></draw:frame>
 <draw:frame svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="12cm"><draw:text-box><text:p>{body}</text:p></draw:text-box></draw:frame>
</draw:page>''')
open(sys.argv[1], "w").write(f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:master-styles><style:master-page style:name="Default"/></office:master-styles>
<office:body><office:presentation>{"".join(slides)}</office:presentation></office:body></office:document>
''')
PY
done
if have soffice; then
  lo() {  # lo FORMAT FILES...: converts into $docs/out
    local fmt=$1; shift
    HOME=$work timeout 600 soffice -env:UserInstallation="file://$work/lo-profile" --headless --convert-to "$fmt" --outdir "$docs/out" "$@" >/dev/null 2>&1
  }
  mkdir -p "$docs/out"
  lo doc "$docs"/letter*.txt; lo docx "$docs"/letter*.txt; lo odt "$docs"/letter*.txt
  lo xls "$docs"/sheet*.csv; lo xlsx "$docs"/sheet*.csv; lo ods "$docs"/sheet*.csv
  lo ppt "$docs"/slides*.fodp; lo pptx "$docs"/slides*.fodp; lo odp "$docs"/slides*.fodp
  lo pdf "$docs"/letter*.txt
  for f in "$docs"/out/*; do
    [ -e "$f" ] || continue
    b=$(basename "$f"); ext=${b##*.}; stem=${b%.*}
    case $ext in pdf) cp "$f" "$out/pdf-writer-${stem#letter}.pdf" ;; *) cp "$f" "$out/$ext-office-$stem.$ext" ;; esac
  done
  ls "$docs"/out/* >/dev/null 2>&1 || echo "make-real-files: soffice made no documents" >&2
else
  skip soffice "doc xls ppt docx xlsx pptx odt ods odp"
fi

if have gs; then
  for i in $(seq 1 "$(n_of 1 5)"); do
    # A PostScript page set through ghostscript, and a picture set on a page.
    python3 - "$docs/p$i.ps" "$i" "$(n_of 1 $((i * 3)))" <<'PY'
import random, sys
r = random.Random(int(sys.argv[2]))
with open(sys.argv[1], "w") as f:
    f.write("%!PS-Adobe-3.0\n")
    for page in range(int(sys.argv[3])):
        f.write("/Helvetica findfont 12 scalefont setfont\n")
        for line in range(40):
            f.write(f"72 {760 - line * 16} moveto (Line {line} of page {page}: {r.random():.6f}) show\n")
        for k in range(30):
            f.write(f"{r.random():.3f} {r.random():.3f} {r.random():.3f} setrgbcolor newpath {r.randint(50,500)} {r.randint(50,700)} {r.randint(5,60)} 0 360 arc fill\n")
        f.write("showpage\n")
PY
    q gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile="$out/pdf-gs-$i.pdf" "$docs/p$i.ps"
    if [ -e "$work/src$i.ppm" ] && have convert; then
      # A scanner-style PDF: one page holding a JPEG.
      convert "$work/src$i.ppm" -quality 80 "$docs/scan$i.jpg"
      q gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile="$out/pdf-scan-$i.pdf" \
        -c "($docs/scan$i.jpg) (r) file /DCTDecode filter" -f /dev/null 2>/dev/null
      [ -s "$out/pdf-scan-$i.pdf" ] || { rm -f "$out/pdf-scan-$i.pdf"; convert "$docs/scan$i.jpg" "$out/pdf-scan-$i.pdf"; }
    fi
  done
else
  skip gs pdf
fi
if have qpdf && [ -e "$out/pdf-gs-1.pdf" ]; then
  for i in $(seq 1 "$(n_of 1 3)"); do
    [ -e "$out/pdf-gs-$i.pdf" ] || continue
    q qpdf --linearize "$out/pdf-gs-$i.pdf" "$out/pdf-linearized-$i.pdf"
    q qpdf --object-streams=generate "$out/pdf-gs-$i.pdf" "$out/pdf-xrefstream-$i.pdf"
    # An incremental update: the file as it was, then a new Info and a
    # second cross-reference section with its own %%EOF.
    python3 - "$out/pdf-gs-$i.pdf" "$out/pdf-incremental-$i.pdf" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
if not data.endswith(b"\n"):
    data += b"\n"
prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
size = int(re.findall(rb"/Size\s+(\d+)", data)[-1])
root = re.findall(rb"/Root\s+(\d+\s+\d+\s+R)", data)[-1]
obj = len(data)
body = b"%d 0 obj\n<< /Title (Updated) /Producer (edit) >>\nendobj\n" % size
xref = obj + len(body)
body += b"xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \n" % (size, obj)
body += b"trailer\n<< /Size %d /Root %s /Info %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size + 1, root, size, prev, xref)
open(sys.argv[2], "wb").write(data + body)
PY
  done
fi

# ------------------------------------------------------------- archives
if have zip; then
  for i in $(seq 1 "$(n_of 1 4)"); do
    d=$work/z$i; mkdir -p "$d/sub"
    text "$((i + 500))" "$(n_of 3 $((i * 60)))" > "$d/notes.txt"
    [ -e "$work/src$i.ppm" ] && cp "$work/src$i.ppm" "$d/sub/picture.ppm"
    head -c "$(n_of 2000 $((i * 300000)))" /dev/urandom > "$d/sub/random.bin"
    (cd "$d" && q zip -r -X "$out/zip-plain-$i.zip" .)
    (cd "$d" && echo "Backup of $i" | q zip -r -X -z "$out/zip-comment-$i.zip" .)
    # Streamed: the sizes follow each file in a data descriptor.
    (cd "$d" && zip -q -r -X - . > "$out/zip-stream-$i.zip")
    (cd "$d" && q zip -r -X -fz "$out/zip-zip64-$i.zip" .)
  done
  # EPUB: an uncompressed "mimetype" first, then the rest.
  e=$work/epub; mkdir -p "$e/META-INF" "$e/OEBPS"
  printf 'application/epub+zip' > "$e/mimetype"
  printf '<?xml version="1.0"?>\n<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/book.opf" media-type="application/oebps-package+xml"/></rootfiles></container>\n' > "$e/META-INF/container.xml"
  for i in $(seq 1 "$(n_of 1 2)"); do
    text "$((i + 600))" "$(n_of 4 200)" | sed 's/^/<p>/' > "$e/OEBPS/chapter.xhtml"
    printf '<?xml version="1.0"?><package/>\n' > "$e/OEBPS/book.opf"
    rm -f "$out/epub-book-$i.epub"
    (cd "$e" && q zip -X -0 "$out/epub-book-$i.epub" mimetype && q zip -X -r -9 "$out/epub-book-$i.epub" META-INF OEBPS)
  done
  # JAR: a manifest first.
  j=$work/jar; mkdir -p "$j/META-INF" "$j/com/example"
  printf 'Manifest-Version: 1.0\nMain-Class: com.example.Main\n\n' > "$j/META-INF/MANIFEST.MF"
  head -c "$(n_of 3000 200000)" /dev/urandom > "$j/com/example/Main.class"
  (cd "$j" && q zip -X -r "$out/jar-app-1.jar" META-INF com)
else
  skip zip "zip epub jar"
fi
if have 7zr || have 7z; then
  sz=$(command -v 7z || command -v 7zr)
  for i in $(seq 1 "$(n_of 1 3)"); do
    [ -d "$work/z$i" ] && (cd "$work/z$i" && q "$sz" a "$out/7z-archive-$i.7z" .)
  done
else
  skip 7z 7z
fi
for i in $(seq 1 "$(n_of 1 3)"); do
  src=$work/z$i/notes.txt
  [ -e "$src" ] || continue
  gzip -9 -n -c "$src" > "$out/gz-text-$i.gz"
  gzip -c "$work/z$i/sub/random.bin" > "$out/gz-named-$i.gz"
  bzip2 -c "$src" > "$out/bz2-text-$i.bz2"
  xz -c "$src" > "$out/xz-text-$i.xz"
  (cd "$work/z$i" && tar -cf "$out/tar-files-$i.tar" .)
done

if have sqlite3; then
  for i in $(seq 1 "$(n_of 1 3)"); do
    rows=$(n_of 50 $((i * 4000)))
    sqlite3 "$out/sqlite-db-$i.sqlite" "create table t(id integer primary key, name text, value real);
      with recursive c(x) as (select 1 union all select x+1 from c where x < $rows)
      insert into t(name, value) select 'row ' || x || ' ' || hex(randomblob(16)), x * 1.5 from c;
      create index ti on t(name);"
  done
else
  skip sqlite3 sqlite
fi

# Binary property lists as macOS and iOS keep settings in: Python's plistlib
# writes the same layout (objects, offset table, trailer).
for i in $(seq 1 "$(n_of 2 4)"); do
  python3 - "$out/plist-settings-$i.plist" "$i" <<'PY'
import plistlib, random, sys, datetime
r = random.Random(int(sys.argv[2]))
n = 3 + int(sys.argv[2]) * 120
d = {"Version": int(sys.argv[2]), "Name": "settings", "Enabled": True, "Ratio": 0.75,
     "Created": datetime.datetime(2026, 5, 1, 12, 0, 0), "Blob": bytes(r.randrange(256) for _ in range(64)),
     "Items": [{"id": k, "label": "item %d" % k, "score": r.random()} for k in range(n)]}
with open(sys.argv[1], "wb") as f:
    plistlib.dump(d, f, fmt=plistlib.FMT_BINARY)
PY
done

# ESRI shapefiles (.shp) of polylines: no shapefile writer is installed, so
# the 100-byte header and the records are written with struct as GIS
# programs lay them out (lengths in 16-bit words).
for i in $(seq 1 "$(n_of 2 4)"); do
  python3 - "$out/shp-lines-$i.shp" "$i" <<'PY'
import random, struct, sys
r = random.Random(int(sys.argv[2]))
records = []
for n in range(1, 4 + int(sys.argv[2]) * 40):
    points = [(r.uniform(-10, 10), r.uniform(40, 60)) for _ in range(r.randint(2, 12))]
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    content = struct.pack("<i4d2i", 3, min(xs), min(ys), max(xs), max(ys), 1, len(points)) + struct.pack("<i", 0)
    content += b"".join(struct.pack("<2d", *p) for p in points)
    records.append(struct.pack(">2i", n, len(content) // 2) + content)
body = b"".join(records)
header = struct.pack(">7i", 9994, 0, 0, 0, 0, 0, (100 + len(body)) // 2) + struct.pack("<2i", 1000, 3)
header += struct.pack("<8d", -10, 40, 10, 60, 0, 0, 0, 0)
open(sys.argv[1], "wb").write(header + body)
PY
done

# Java class files compiled by javac.
if have javac; then
  mkdir -p "$work/java"
  cat > "$work/java/Inventory.java" <<'JAVA'
import java.util.*;
public class Inventory {
  private final Map<String, Integer> counts = new HashMap<>();
  private static final long LIMIT = 1L << 40;
  private static final double RATE = 0.125;
  interface Visitor { void visit(String name, int count); }
  public void add(String name, int n) { counts.merge(name, n, Integer::sum); }
  public int total() { int t = 0; for (int v : counts.values()) t += v; return t; }
  public void each(Visitor v) { for (Map.Entry<String, Integer> e : counts.entrySet()) v.visit(e.getKey(), e.getValue()); }
  public static void main(String[] args) { Inventory i = new Inventory(); i.add("disk", 3); System.out.println(i.total() * RATE + LIMIT); }
}
JAVA
  q javac -d "$work/java" "$work/java/Inventory.java" && cp "$work/java/Inventory.class" "$out/class-javac-1.class"
  q javac -g -d "$work/java" "$work/java/Inventory.java" && cp "$work/java/Inventory.class" "$out/class-javac-2.class"
else
  skip javac class
fi

# ------------------------------------- icons, fonts, markup, programs, sound
# Formats carved since the carving library measures them: each written by
# its program where one is installed, else by the few lines of Python that
# the format needs (icns, WOFF).
if have convert; then
  for i in $(seq 1 "$(n_of 1 3)"); do
    convert -seed "$((i + 400))" -size 64x64 plasma:red-yellow -define icon:auto-resize=48,32,16 "$out/ico-icon-$i.ico"
    convert -seed "$((i + 410))" -size "$(dim 40x30 800x600)" plasma:blue-white "$out/psd-flat-$i.psd"
    convert -seed "$((i + 430))" -size 32x32 plasma:gray-pink "$work/icon$i.png"
    python3 - "$work/icon$i.png" "$out/icns-icon-$i.icns" <<'PY'
import struct, sys
png = open(sys.argv[1], "rb").read()
element = b"icp5" + struct.pack(">I", 8 + len(png)) + png
open(sys.argv[2], "wb").write(b"icns" + struct.pack(">I", 8 + len(element)) + element)
PY
  done
fi
fonts=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
[ "$small" = 0 ] && fonts="$fonts /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
for f in $fonts; do
  [ -e "$f" ] && cp "$f" "$out/ttf-font-$(basename "$f" .ttf | tr -dc 'a-zA-Z').ttf"
done
otf=$(ls /usr/share/fonts/opentype/urw-base35/*.otf 2>/dev/null | head -n "$(n_of 1 4)")
n=0
for f in $otf; do
  n=$((n + 1))
  cp "$f" "$out/otf-font-$n.otf"
  # WOFF 1: the same tables, each compressed with zlib where that helps.
  python3 - "$f" "$out/woff-font-$n.woff" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
flavor, count = struct.unpack(">IH", data[:6])
tables = []
for i in range(count):
    tag, checksum, offset, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
    raw = data[offset:offset + length]
    packed = zlib.compress(raw, 9)
    tables.append((tag, checksum, raw if len(packed) >= len(raw) else packed, length))
at = 44 + 20 * count
directory, body = b"", b""
for tag, checksum, stored, length in tables:
    directory += struct.pack(">4sIIII", tag, at + len(body), len(stored), length, checksum)
    body += stored + b"\0" * (-len(stored) % 4)
total = at + len(body)
sfnt = 12 + 16 * count + sum((l + 3) // 4 * 4 for _, _, _, l in tables)
header = struct.pack(">4sIIHHIHHIIIII", b"wOFF", flavor, total, count, 0, sfnt, 1, 0, 0, 0, 0, 0, 0)
open(sys.argv[2], "wb").write(header + directory + body)
PY
done
if have gs; then
  for i in $(seq 1 "$(n_of 1 3)"); do
    printf '%%!PS\n/Helvetica findfont 12 scalefont setfont\n' > "$work/page$i.ps"
    for l in $(seq 1 $((i * 20))); do printf '72 %d moveto (line %d of page %d) show\n' $((760 - l * 14 % 700)) "$l" "$i" >> "$work/page$i.ps"; done
    printf 'showpage\n' >> "$work/page$i.ps"
    q gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=ps2write -sOutputFile="$out/ps-gs-$i.ps" "$work/page$i.ps"
    q gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=eps2write -sOutputFile="$out/eps-gs-$i.eps" "$work/page$i.ps"
  done
fi
if have ffmpeg; then
  for i in $(seq 1 "$(n_of 1 3)"); do
    src=(-f lavfi -i "testsrc=duration=$((i + 1)):size=$(dim 64x48 640x360):rate=10" -f lavfi -i "sine=frequency=$((300 + i * 50)):duration=$((i + 1))")
    q ffmpeg -y "${src[@]}" -c:v flv1 -c:a libmp3lame -ar 22050 -shortest -f flv "$out/flv-video-$i.flv"
    q ffmpeg -y "${src[@]}" -c:v wmv2 -c:a wmav2 -shortest -f asf "$out/wmv-video-$i.wmv"
  done
fi
if have sox; then
  for i in $(seq 1 "$(n_of 1 3)"); do
    q sox -n -r 8000 -c 1 "$out/au-sound-$i.au" synth "0.$((i + 2))" sine $((400 + i * 100))
    q sox -n -r 22050 -c 2 -b 16 "$out/aif-sox-$i.aif" synth "0.$((i + 2))" sine $((500 + i * 100))
    q sox -n -r 22050 -c 1 -b 16 -e signed "$out/aifc-sox-$i.aifc" synth "0.$((i + 2))" sine $((600 + i * 100))
    q sox -n -r 8000 -c 1 "$out/8svx-sox-$i.8svx" synth "0.$((i + 2))" sine $((440 + i * 100))
    q sox -n -r 22050 -c 2 "$out/w64-sox-$i.w64" synth "0.$((i + 2))" sine $((460 + i * 100))
  done
fi
for i in $(seq 1 "$(n_of 1 2)"); do
  { printf '<?xml version="1.0" encoding="UTF-8"?>\n<catalogue>\n'
    text "$((i + 500))" 4 | sed 's/.*/  <entry>&<\/entry>/'
    printf '</catalogue>\n'; } > "$out/xml-data-$i.xml"
  { printf '<!DOCTYPE html>\n<html lang="en">\n<head><title>Page %d</title></head>\n<body>\n' "$i"
    text "$((i + 510))" 5 | sed 's/.*/<p>&<\/p>/'
    printf '</body>\n</html>\n'; } > "$out/html-page-$i.html"
  python3 - "$((i + 540))" "$out/svg-picture-$i.svg" <<'PY'
import random, sys
r = random.Random(int(sys.argv[1]))
shapes = "".join('  <circle cx="%d" cy="%d" r="%d" fill="#%06x"/>\n' % (r.randint(0, 200), r.randint(0, 150), r.randint(3, 40), r.randint(0, 0xFFFFFF)) for _ in range(40))
open(sys.argv[2], "w").write('<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="200" height="150">\n' + shapes + '</svg>\n')
PY
  { printf '{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\n{\\info{\\title Letter %d}}\n\\f0\\fs24 ' "$i"
    text "$((i + 520))" 3 | sed 's/$/\\par/; s/{/\\{/g'
    printf '}\n'; } > "$out/rtf-letter-$i.rtf"
done
# Pictures of the formats of science, film and workstations.
if have convert; then
  convert -seed 450 -size 48x32 plasma:orange-blue "$work/sci.png"
  q convert "$work/sci.png" "$out/ppm-magick-1.ppm"
  q convert "$work/sci.png" -colorspace Gray "$out/pgm-magick-1.pgm"
  q convert "$work/sci.png" -monochrome "$out/pbm-magick-1.pbm"
  q convert "$work/sci.png" "SUN:$out/ras-magick-1.ras"
  q convert "$work/sci.png" "SGI:$out/sgi-magick-1.sgi"
  q convert "$work/sci.png" "$out/dpx-magick-1.dpx"
  q convert "$work/sci.png" "$out/fits-magick-1.fits"
  q convert -delay 20 "$work/sci.png" -negate "$work/sci.png" "$out/mng-magick-1.mng"
  q convert "$work/sci.png" "$out/pcx-magick-1.pcx"
  q convert "$work/sci.png" -colors 200 "$out/pcx-magick-2.pcx"
  q convert "$work/sci.png" "$out/xwd-magick-1.xwd"
  q convert "$work/sci.png" -colors 16 "$out/xpm-magick-1.xpm"
  q convert "$work/sci.png" "$out/dds-magick-1.dds"
  q convert "$work/sci.png" -define dds:compression=none "$out/dds-magick-2.dds"
  for f in "$out"/{ppm,pgm,pbm,ras,sgi,dpx,fits,mng,pcx,xwd,xpm,dds}-magick-*.*; do [ -s "$f" ] || rm -f "$f"; done
fi
if have ffmpeg && [ -e "$work/a1.wav" ]; then
  q ffmpeg -y -i "$work/a1.wav" -c:a wavpack "$out/wv-ffmpeg-1.wv"
  q ffmpeg -y -i "$work/a1.wav" -c:a tta "$out/tta-ffmpeg-1.tta"
  q ffmpeg -y -i "$work/a1.wav" -c:a libopus -b:a 48k "$out/opus-ffmpeg-1.opus"
  q ffmpeg -y -i "$work/a1.wav" -c:a pcm_s16be -f caf "$out/caf-ffmpeg-1.caf"
  q ffmpeg -y -i "$work/a1.wav" -c:a alac -f caf "$out/caf-ffmpeg-2.caf"
  q ffmpeg -y -i "$work/a1.wav" -ar 16000 -c:a libspeex "$out/spx-ffmpeg-1.spx"
  q ffmpeg -y -i "$work/a1.wav" -c:a ac3 -b:a 192k -f ac3 "$out/ac3-ffmpeg-1.ac3"
  q ffmpeg -y -i "$work/a1.wav" -ar 44100 -c:a ac3 -b:a 96k -f ac3 "$out/ac3-ffmpeg-2.ac3"
  q ffmpeg -y -i "$work/a1.wav" -c:a eac3 -b:a 128k -f eac3 "$out/eac3-ffmpeg-1.eac3"
fi
# Pictures of the HEIF and JPEG 2000 families, a colour profile.
if have convert; then
  for i in $(seq 1 "$(n_of 1 3)"); do
    convert -seed "$((i + 440))" -size "$(dim 64x48 1024x768)" plasma:purple-gold "$work/still$i.png"
    q convert "$work/still$i.png" "$out/heic-magick-$i.heic"
    q convert "$work/still$i.png" "$out/avif-magick-$i.avif"
    q convert "$work/still$i.png" "$out/jp2-magick-$i.jp2"
    for f in "$out/heic-magick-$i.heic" "$out/avif-magick-$i.avif" "$out/jp2-magick-$i.jp2"; do [ -s "$f" ] || rm -f "$f"; done
  done
fi
for f in /usr/share/color/icc/ghostscript/default_rgb.icc /usr/share/color/icc/ghostscript/default_cmyk.icc; do
  [ -e "$f" ] && cp "$f" "$out/icc-profile-$(basename "$f" .icc | tr -dc a-z).icc"
done
# A transport stream, as set-top boxes and camcorders record.
if have ffmpeg; then
  q ffmpeg -y -f lavfi -i "testsrc=duration=1:size=$(dim 64x48 640x360):rate=10" -c:v mpeg2video -f mpegts "$out/ts-mpeg2-1.ts"
fi
# Compressed text, Unix archives and a Debian package.
for i in $(seq 1 "$(n_of 1 2)"); do
  text "$((i + 550))" 40 > "$work/long$i.txt"
  if have zstd; then zstd -q -"$((i * 3))" -c "$work/long$i.txt" > "$out/zst-text-$i.zst"; fi
  if have lz4; then lz4 -q -c "$work/long$i.txt" > "$out/lz4-text-$i.lz4"; fi
done
if have ar; then
  text 560 3 > "$work/one.txt"
  text 561 5 > "$work/two.txt"
  (cd "$work" && q ar rc "$out/a-lib-1.a" one.txt two.txt)
  printf '2.0\n' > "$work/debian-binary"
  (cd "$work" && tar -czf control.tar.gz one.txt && tar -czf data.tar.gz two.txt &&
   q ar rc "$out/deb-package-1.deb" debian-binary control.tar.gz data.tar.gz)
fi
# Keys and certificates, an address book and a calendar.
if have openssl; then
  q openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=carving test" \
    -keyout "$out/key-openssl-1.key" -out "$out/crt-openssl-1.crt"
fi
python3 - "$out/vcf-cards-1.vcf" "$out/ics-calendar-1.ics" <<'PY'
import sys
cards = "".join("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person %d\r\nTEL:+1-555-01%02d\r\nEMAIL:p%d@example.org\r\nEND:VCARD\r\n" % (i, i, i) for i in range(12))
open(sys.argv[1], "w", newline="").write(cards)
events = "".join("BEGIN:VEVENT\r\nUID:%d@example.org\r\nDTSTAMP:20270104T120000Z\r\nDTSTART:202701%02dT090000Z\r\nSUMMARY:Meeting %d\r\nEND:VEVENT\r\n" % (i, i + 1, i) for i in range(10))
open(sys.argv[2], "w", newline="").write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//carving//test//EN\r\n" + events + "END:VCALENDAR\r\n")
PY
# Programs: the system's own.
cp /bin/true "$out/elf-program-1.elf" 2>/dev/null
[ "$small" = 0 ] && cp /bin/ls "$out/elf-program-2.elf" 2>/dev/null
# bzip2 at every block size, not only the default 9.
for level in 1 5; do
  text "$((level + 530))" 30 | bzip2 -"$level" > "$out/bz2-level$level-1.bz2"
done

# -------------------------------------------------------------- MIDI
python3 - "$out" "$small" <<'PY'
import os, random, struct, sys
out, small = sys.argv[1], sys.argv[2] == "1"
def vlq(n):
    b = [n & 0x7F]
    n >>= 7
    while n:
        b.append(0x80 | (n & 0x7F)); n >>= 7
    return bytes(reversed(b))
def track(r, notes, channel):
    t = bytearray(b"\x00\xff\x03\x05Piano")
    for _ in range(notes):
        n = r.randint(48, 84)
        t += vlq(r.choice([0, 48, 96])) + bytes([0x90 | channel, n, r.randint(40, 120)])
        t += vlq(r.choice([48, 96, 192])) + bytes([0x80 | channel, n, 0])
    t += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(t)) + bytes(t)
count = 2 if small else 8
for i in range(1, count + 1):
    r = random.Random(900 + i)
    fmt = 0 if i % 2 else 1
    ntracks = 1 if fmt == 0 else r.randint(2, 5)
    data = b"MThd" + struct.pack(">IHHH", 6, fmt, ntracks, 96)
    for k in range(ntracks):
        data += track(r, r.randint(20, 40 if small else 3000), k)
    open(os.path.join(out, f"mid-format{fmt}-{i}.mid"), "wb").write(data)
PY

# Drop empty results of tools that failed.
find "$out" -type f -size 0 -delete
echo "make-real-files: $(find "$out" -type f | wc -l) files in $out"
