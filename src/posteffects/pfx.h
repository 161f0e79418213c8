// Post-effect chains.
#pragma once
#include <cstdint>

namespace vx {

void pfx_init();
void pfx_shutdown();

// Runs the post-effect chain of `row` over its freshly rendered picture.
void pfx_render_row(int row, uint32_t* dst);
// Row operations carried over to the chains: copy `from`'s chain to `to`; exchange the
// chains of a and b; rotate the chains of rows 0..last one place up (with_messages: tell
// each chain afterwards).
void pfx_copy_row(int from, int to);
void pfx_exchange_rows(int a, int b);
void pfx_rotate_rows(int last, bool with_messages);

}  // namespace vx
