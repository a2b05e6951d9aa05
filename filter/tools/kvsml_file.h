// Reading the KVSML object files of layout 0: small XML texts that describe
// one sub-volume at one step and name its three binary files,
//
//   <KVSML>
//     <Object type="UnstructuredVolumeObject">
//       <UnstructuredVolumeObject cell_type="hexahedra">
//         <Node nnodes="27">
//           <Value veclen="4"> <DataArray file="..._value.dat" .../> </Value>
//           <Coord> <DataArray file="..._coord.dat" .../> </Coord>
//         </Node>
//         <Cell ncells="8">
//           <Connection> <DataArray file="..._connect.dat" .../> </Connection>
//         </Cell>
//       ...
//
// The text is parsed with expat, so anything that is not well-formed XML is
// refused with the parser's reason and line.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

struct KvsmlObject {
    bool has_object = false;   // an <Object> element was found
    std::string object_type;   // its type attribute
    std::string cell_type;     // of <UnstructuredVolumeObject>
    int64_t nnodes = -1;       // of <Node>; -1 when absent or not a number
    int64_t ncells = -1;       // of <Cell>
    int64_t veclen = -1;       // of <Value>
    // The file attributes of the DataArray elements under <Value>, <Coord>
    // and <Connection>; empty when absent.
    std::string value_file, coord_file, connect_file;
};

// Parses the KVSML file at path; false with the reason (naming the file)
// when it cannot be read, is not well-formed XML or its root is not <KVSML>.
[[nodiscard]] bool read_kvsml(const std::string& path, KvsmlObject& out, std::string& error);

}  // namespace tools
