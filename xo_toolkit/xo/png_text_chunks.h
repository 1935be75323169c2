#pragma once

// A PNG file's text chunks (tEXt, zTXt, iTXt) left out while the file is
// read, in steps of any size, without a second copy of its bytes. libpng
// copies every text chunk whole, once per reading pass, and FreeImage keeps
// each as a comment: a text chunk of a gigabyte costs gigabytes. The file's
// tags come from ExifTool, which reads the file itself.
//
// The XMP packet stays: an iTXt chunk under the keyword "XML:com.adobe.xmp",
// stored uncompressed, whose packet fits one JPEG segment, as a JPEG's XMP
// does. FreeImage reads it and its JPEG writer carries it whole, custom
// namespaces and all, where ExifTool's tag by tag copy would flatten it. A
// larger or compressed packet is left out like any text.
//
// Every other chunk stays as it was, in its place and with its CRC. Bytes
// that are not a PNG file, a file whose first chunk is not the header, and
// everything from a chunk whose length PNG forbids or from the end chunk
// on, stay as they are, for the decoder to judge.

#include <cstddef>
#include <cstdint>

namespace xo {

class png_text_dropping {
public:
    // `data[0, size)` holds the bytes kept so far followed by those read
    // since the last call. Takes the text chunks out of the new ones, in
    // place, and returns how many bytes stay: the file's next bytes go right
    // after them.
    std::size_t take(unsigned char* data, std::size_t size);

    // How many of the file's next bytes belong to a text chunk being left
    // out. A reader may pass over them unread and say so with passed_over();
    // those that reach take() are left out there.
    std::uint64_t bytes_to_drop() const { return drop_left; }
    void passed_over(std::uint64_t count);

private:
    enum class expecting { signature, header_chunk, chunk, rest };
    // How many bytes from `at` judging the chunk that starts there takes:
    // its length and type, and the start of the data of one that may hold
    // the XMP packet.
    std::size_t bytes_to_judge(const unsigned char* at) const;
    // Judges the chunk whose bytes_to_judge bytes start at `at`.
    void judge_chunk(const unsigned char* at);

    expecting next = expecting::signature;
    std::size_t judged = 0;       // bytes of the data taken for good
    std::uint64_t keep_left = 0;  // bytes of a kept chunk still to come
    std::uint64_t drop_left = 0;  // bytes of a dropped chunk still to come
    bool rest_after_kept = false; // the chunk being kept is the last one followed
};

} // namespace xo
