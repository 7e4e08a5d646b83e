// The two ends of a model's answer that leave nothing to parse.
export const REFUSED = '模型拒绝处理这一页';
export const TRUNCATED = '这一页的文字太多，输出被截断了';
