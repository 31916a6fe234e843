'use strict';
// Pure review helpers; the editor's own come with the editor page.
