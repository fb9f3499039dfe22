/*
 * Copies the chosen prototypes out, as row values or as row numbers. SelectinstanceWithListe
 * relies on its caller for enough destination rows, whereas CopyPrototypeRows checks the room
 * itself.
 */
#include "engine/Esclave3.h"

#include <algorithm>

namespace sampling {

int SelectinstanceWithListe(
    const Matrix& data, int dimension, std::span<const int> list, int count, Matrix& prototypes) {
    if (count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        const auto source =
            data.row(list[static_cast<std::size_t>(i)]).first(static_cast<std::size_t>(dimension));
        std::copy(source.begin(), source.end(), prototypes.row(i).begin());
    }
    return count;
}

void CopyPrototypeRows(std::span<const int> rows, int n, std::span<int> out) {
    const auto count = static_cast<std::size_t>(n);
    // All or nothing: 5 rows into 4 places copies none.
    if (n <= 0 || count > out.size() || count > rows.size()) return;
    std::copy(rows.begin(), rows.begin() + n, out.begin());
}

}  // namespace sampling
