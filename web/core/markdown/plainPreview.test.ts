import { describe, expect, it } from 'vitest';
import { plainPreview } from './plainPreview';

describe('plainPreview', () => {
  it.each([
    ['plain text stays', 'RMSE went down', 'RMSE went down'],
    ['bold and italic marks go', 'RMSE is **2.4** and *falling*, __really__ _now_', 'RMSE is 2.4 and falling, really now'],
    ['strike-through marks go', '~~old~~ new', 'old new'],
    ['display math keeps its source', '$$\\mathrm{RMSE} = 2.4$$', '\\mathrm{RMSE} = 2.4'],
    ['display math left open keeps its source', 'see $$\\mathrm{RMSE}', 'see \\mathrm{RMSE}'],
    ['inline math keeps its source', 'error $e_i^2$ summed', 'error e_i^2 summed'],
    ['bracketed math keeps its source', '\\(a*b*c\\) and \\[x_1\\]', 'a*b*c and x_1'],
    ['prices are not math', 'costs $5 and $6', 'costs $5 and $6'],
    ['inline code keeps its text and its marks', 'run `make **all**`', 'run make **all**'],
    ['fenced code keeps its source on one line', '```sh\nmake all\nmake test\n```', 'make all make test'],
    ['links keep their text', 'see [the report](https://x.test/r) now', 'see the report now'],
    ['images keep their alt text', '![chart](c.png) attached', 'chart attached'],
    ['headings, quotes and list marks go', '# Result\n> quoted\n- one\n2. two\n- [x] done', 'Result quoted one two done'],
    ['snake_case words stay', 'call my_func_name now', 'call my_func_name now'],
    ['a lone star stays', '5 * 3 = 15', '5 * 3 = 15'],
    ['escapes lose their backslash', '\\*not bold\\*', '*not bold*'],
    ['line breaks become spaces', 'one\n\ntwo', 'one two'],
    ['empty stays empty', '', ''],
  ])('%s', (_name, markdown, plain) => {
    expect(plainPreview(markdown)).toBe(plain);
  });
});
