/* Which way a DMA transfer moves data; the numbering is shared with drivers. */
#pragma once

enum dma_data_direction : int {
	DMA_BIDIRECTIONAL = 0,
	DMA_TO_DEVICE = 1,
	DMA_FROM_DEVICE = 2,
	DMA_NONE = 3,
};
