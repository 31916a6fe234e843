#pragma once
// Dense synthetic 3840 x 2160 pages of about 2,500 words each: prose in columns, tables, a
// terminal-like grid, and a page mixing all three. The layout benchmark times them and the
// separator search's tests check its output on them.

#include <random>
#include <vector>

#include "ocr_engine/types.h"

namespace veilmark::bench_pages {

using ocr_engine::OrientedBox;

constexpr float kPageW = 3840.0f;
constexpr float kPageH = 2160.0f;

inline void add_word(std::vector<OrientedBox>& words, float left, float top, float w, float h) {
    words.push_back({left + w / 2.0f, top + h / 2.0f, 0.0f, 1.0f, w, h});
}

// Prose: words of varying width, one-space gaps, paragraphs separated by a blank line.
inline void prose_column(std::vector<OrientedBox>& words, std::mt19937& rng, float x0, float x1,
                         float y0, float y1) {
    std::uniform_int_distribution<int> chars(2, 9);
    std::uniform_int_distribution<int> para(3, 8);
    int lines_left = para(rng);
    for (float y = y0; y + 18 <= y1; y += 26) {
        if (lines_left-- == 0) {
            lines_left = para(rng);
            continue;
        }
        for (float x = x0;;) {
            const float w = 10.0f * chars(rng);
            if (x + w > x1) break;
            add_word(words, x, y, w, 18);
            x += w + 10;
        }
    }
}

// A table: fixed column starts, one or two words per cell, wide column gaps.
inline void table(std::vector<OrientedBox>& words, std::mt19937& rng, float x0, float y0,
                  float y1) {
    std::uniform_int_distribution<int> chars(3, 8);
    std::uniform_int_distribution<int> two(0, 2);
    for (float y = y0; y + 18 <= y1; y += 24) {
        for (int col = 0; col < 6; ++col) {
            float x = x0 + 150.0f * col;
            add_word(words, x, y, 10.0f * chars(rng), 18);
            if (two(rng) == 0) add_word(words, x + 100, y, 40, 18);
        }
    }
}

// A terminal: a monospace grid of 9 x 18 cells; words start and end on cell borders.
inline void terminal(std::vector<OrientedBox>& words, std::mt19937& rng, float x0, float x1,
                     float y0, float y1) {
    std::uniform_int_distribution<int> chars(1, 12);
    std::uniform_int_distribution<int> spaces(1, 3);
    for (float y = y0; y + 16 <= y1; y += 18) {
        for (float x = x0;;) {
            const float w = 9.0f * chars(rng);
            if (x + w > x1) break;
            add_word(words, x, y + 1, w, 16);
            x += w + 9.0f * spaces(rng);
        }
    }
}

enum class Page { Mixed, Columns, Table, Terminal };
inline constexpr int kPageCount = 4;

// Each page holds about 2,500 words.
inline std::vector<OrientedBox> dense_page(Page page) {
    std::mt19937 rng(20261214);
    std::vector<OrientedBox> words;
    switch (page) {
        case Page::Mixed:
            prose_column(words, rng, 40, 640, 40, kPageH - 40);
            prose_column(words, rng, 700, 1300, 40, kPageH - 40);
            table(words, rng, 1380, 40, 1200);
            terminal(words, rng, 2600, kPageW - 40, 40, 1200);
            break;
        case Page::Columns:
            for (int c = 0; c < 4; ++c) {
                prose_column(words, rng, 40 + 950.0f * c, 40 + 950.0f * c + 700, 40, 1900);
            }
            break;
        case Page::Table:
            for (int t = 0; t < 4; ++t)
                table(words, rng, 40 + 950.0f * t, 40, t < 3 ? kPageH - 40 : 1000);
            break;
        case Page::Terminal:
            terminal(words, rng, 40, kPageW - 40, 40, 1000);
            break;
    }
    return words;
}

}  // namespace veilmark::bench_pages
